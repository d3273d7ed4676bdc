// Feeds arbitrary bytes to the catalog site's HTML reader. Every input must end
// in a document or one refusal within the reader's bounds; a document must keep
// its promises (bounded tables, parents before children, an id index that names
// elements carrying that id), and the text of every indexed element must be
// collected or refused without fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "catalog_readers/catalog_html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::catalog_readers;
  const auto document = read_catalog_html(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  if (document->elements.size() > kMaxCatalogElements) std::abort();
  for (ElementIndex index = 0; index < document->elements.size(); ++index) {
    const CatalogElement& element = document->elements[index];
    if (element.parent && *element.parent >= index) std::abort();
    if (element.attributes.size() > kMaxCatalogAttributes) std::abort();
    for (const CatalogNode& node : element.children) {
      const auto* child = std::get_if<ElementIndex>(&node);
      if (child != nullptr && document->elements[*child].parent != index) std::abort();
    }
  }
  for (const auto& [id, index] : document->ids) {
    const std::string* written = document->elements[index].attribute("id");
    if (written == nullptr || *written != id) std::abort();
    const auto text = catalog_element_text(*document, index);
    if (text && text->size() > kMaxCatalogFieldTextBytes) std::abort();
  }
  return 0;
}
