#pragma once

// The bounded reader of the OEM deployment catalogs: several megabytes of XML
// from outside parties become one small element tree under hard limits, with
// no document type, processing instruction or entity of the document's own.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::vendors::oem {

inline constexpr std::size_t kMinOemXmlBytes = 1;
inline constexpr std::size_t kMaxOemXmlBytes = 8'388'608;
inline constexpr std::size_t kMaxOemXmlElements = 100'000;
// A start tag fails while this many elements are open.
inline constexpr std::size_t kMaxOemXmlDepth = 24;
inline constexpr std::size_t kMaxOemXmlNameBytes = 128;
inline constexpr std::size_t kMaxOemXmlAttributes = 64;
inline constexpr std::size_t kMaxOemXmlAttributeNameBytes = 128;
inline constexpr std::size_t kMaxOemXmlAttributeValueBytes = 4'096;
// The text limit of one element, chosen by each catalog's reader.
inline constexpr std::size_t kDellOemXmlTextLimit = 8'192;
inline constexpr std::size_t kLenovoOemXmlTextLimit = 8'192;
inline constexpr std::size_t kHpOemXmlTextLimit = 32'768;

inline constexpr std::size_t kMinCatalogTextBytes = 1;
inline constexpr std::size_t kMaxCatalogTextBytes = 256;
inline constexpr std::size_t kCatalogSha256Digits = 64;

struct OemXmlAttribute {
  // As written, a prefix such as "xmlns:" included.
  std::string name{};
  // References resolved.
  std::string value{};
};

struct OemXmlNode {
  // The local name: what follows the tag name's last ":".
  std::string name{};
  // All character data directly inside, in document order and untrimmed.
  std::string text{};
  std::vector<OemXmlNode> children{};
  // In document order, each name once.
  std::vector<OemXmlAttribute> attributes{};

  // The value of the attribute of exactly this name, or nothing.
  const std::string* attribute(std::string_view attribute_name) const;
};

// The root element of the document, or the first fault found.
Result<OemXmlNode> read_oem_xml(std::string_view document, std::size_t text_limit);

// Called with each child of the root as soon as it closes, and the root beside
// it (its name and attributes read, its children not kept). What the child
// holds is gone after the call; a later fault in the document still fails the
// whole read, so a caller keeps nothing it saw unless the read succeeds.
using OemXmlChildVisitor = std::function<void(const OemXmlNode& root, const OemXmlNode& child)>;

// The same reader for catalogs of thousands of records: each child of the root
// goes to `visit` instead of into a tree, and the root comes back without children.
Result<OemXmlNode> read_oem_xml(std::string_view document, std::size_t text_limit, const OemXmlChildVisitor& visit);

// Appends character data to the innermost open element within the text limit;
// with nothing open, only white space is accepted, and dropped.
Result<void> append_oem_xml_text(std::vector<OemXmlNode>& open_elements, std::string_view piece,
                                 std::size_t text_limit);

// The text trimmed, when it is 1 to 256 bytes long and has no control character.
std::optional<std::string> optional_catalog_text(std::string_view text);

// The text trimmed and in lower case, when it is exactly 64 hexadecimal digits.
std::optional<std::string> normalize_catalog_sha256(std::string_view text);

// The first of `records` named exactly `name`.
const OemXmlNode* find_record_by_name(const std::vector<OemXmlNode>& records, std::string_view name);

}  // namespace quillet::vendors::oem
