#pragma once

// The strict reader of the catalog site's pages. It accepts the small part of
// HTML the site serves, including two mis-nestings of its footer and language
// table, a leading byte-order mark, end tags of void elements and ampersands
// that a browser shows as text, and refuses everything else with one short
// sentence, so a changed, truncated or hostile page fails instead of being
// guessed at. Page parsers address every field by element id and read its
// value with the field readers below. Everything here is a pure function of
// its input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quillet::catalog_readers {

inline constexpr std::size_t kMaxCatalogPageBytes = 1'048'576;
inline constexpr std::size_t kMaxCatalogTagBytes = 65'536;
inline constexpr std::size_t kMaxCatalogAttributes = 64;
inline constexpr std::size_t kMaxCatalogElements = 16'384;
// Open elements when a new one starts, so 64 levels counting the new one.
inline constexpr std::size_t kMaxCatalogOpenElements = 63;
inline constexpr std::size_t kMaxCatalogRawTextBytes = 65'536;
inline constexpr std::size_t kMaxCatalogFieldTextBytes = 65'536;
inline constexpr std::size_t kMaxCatalogLiteralBytes = 65'536;
inline constexpr std::size_t kMaxCatalogNumberDigits = 20;
inline constexpr std::uint64_t kMinCatalogYear = 1960;
inline constexpr std::uint64_t kMaxCatalogYear = 2200;

using ElementIndex = std::size_t;

// A text run standing directly in an element, or the index of a child element.
using CatalogNode = std::variant<std::string, ElementIndex>;

struct CatalogAttribute {
  std::string name{};
  std::string value{};
};

struct CatalogElement {
  std::optional<ElementIndex> parent{};
  // ASCII lower case.
  std::string name{};
  // The element's own text runs, decoded; for script and style the raw content.
  std::string text{};
  std::vector<CatalogNode> children{};
  // In the order written, each name once; names in ASCII lower case, values decoded.
  // A list rather than a map: an element has a few, and a map allocates one node for each.
  std::vector<CatalogAttribute> attributes{};

  const std::string* attribute(std::string_view attribute_name) const;
};

// Looks ids up by view. A page's ids share long prefixes, which an ordered map compares again and again.
struct CatalogIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

struct CatalogDocument {
  // In the order of their start tags; an element's index is its place here.
  std::vector<CatalogElement> elements{};
  std::unordered_map<std::string, ElementIndex, CatalogIdHash, std::equal_to<>> ids{};

  // True when `element` lies inside `ancestor`, at any depth, and is not `ancestor` itself.
  bool is_inside(ElementIndex element, ElementIndex ancestor) const;
};

Result<CatalogDocument> read_catalog_html(std::string_view page);

Result<std::string> decode_catalog_text(std::string_view raw);

Result<ElementIndex> find_catalog_element(const CatalogDocument& document, std::string_view id);
// The element's text runs and those of its descendants, each followed by one space.
Result<std::string> collect_catalog_text(const CatalogDocument& document, ElementIndex element);
// The collected text with white space runs made single spaces and both ends trimmed; may be empty.
Result<std::string> catalog_element_text(const CatalogDocument& document, ElementIndex element);
Result<std::string> required_catalog_text(const CatalogDocument& document, std::string_view id);
// The element's own text runs only, normalized like catalog_element_text.
std::string catalog_own_text(const CatalogDocument& document, ElementIndex element);

// Field readers, each over a text the caller has already taken from the page.
Result<std::string> read_catalog_display_text(std::string_view text, std::size_t max_characters);
Result<std::uint64_t> read_catalog_number(std::string_view text);
// The update ID in lower case.
Result<std::string> read_catalog_update_id(std::string_view text);
// Month/day/year as year-month-day.
Result<std::string> read_catalog_date(std::string_view text);
Result<std::string> read_catalog_driver_version(std::string_view text);
// Nothing for an absent or empty digest; otherwise the decoded bytes in lower-case hexadecimal.
Result<std::optional<std::string>> read_catalog_digest(std::optional<std::string_view> text, std::size_t size);
Result<std::string> read_catalog_string_literal(std::string_view text);

}  // namespace quillet::catalog_readers
