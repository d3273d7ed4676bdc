// Feeds arbitrary bytes to the bounded reader of the OEM deployment catalogs.
// The first byte chooses the text limit; a tree that reads must keep within
// every limit it was read under, and a second read must answer the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vendors/oem/oem_xml.h"

namespace {

namespace oem = quillet::vendors::oem;

// Elements seen, checked against the limits as the tree is walked.
std::size_t check_node(const oem::OemXmlNode& node, std::size_t depth, std::size_t text_limit) {
  if (depth > oem::kMaxOemXmlDepth || node.name.size() > oem::kMaxOemXmlNameBytes || node.text.size() > text_limit ||
      node.attributes.size() > oem::kMaxOemXmlAttributes) {
    std::abort();
  }
  for (const oem::OemXmlAttribute& attribute : node.attributes) {
    if (attribute.name.size() > oem::kMaxOemXmlAttributeNameBytes ||
        attribute.value.size() > oem::kMaxOemXmlAttributeValueBytes) {
      std::abort();
    }
  }
  std::size_t elements = 1;
  for (const oem::OemXmlNode& child : node.children) elements += check_node(child, depth + 1, text_limit);
  return elements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t text_limit = data[0] % 2 == 0 ? oem::kDellOemXmlTextLimit : oem::kHpOemXmlTextLimit;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto first = oem::read_oem_xml(input, text_limit);
  const auto second = oem::read_oem_xml(input, text_limit);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) {
    if (first.error().text != second.error().text) std::abort();
    return 0;
  }
  if (check_node(*first, 1, text_limit) > oem::kMaxOemXmlElements) std::abort();
  return 0;
}
