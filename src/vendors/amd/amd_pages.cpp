/*
 * Extracts fields, links and table rows from AMD's HTML by searching for byte patterns.
 * find_amd_elements cuts out the inner text of elements and feeds both the release-field and the
 * table reader, which pass each piece through normalize_amd_field_text to get plain words. Links
 * take a separate path, where collect_amd_links cuts out each tag and read_link_tag parses its
 * attributes strictly. Errors travel up unchanged, so one malformed link, row or cell fails the
 * whole call instead of giving a partial result.
 */
#include "vendors/amd/amd_pages.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "base/white_space.h"
#include "formats/xml/xml_pull.h"
#include "vendors/amd/amd_hosts.h"

namespace quillet::vendors::amd {
namespace {

namespace vendor_hosts = ::quillet::vendors::amd::hosts;

constexpr std::string_view kTruncatedLinkText = "Truncated AMD link";
constexpr std::string_view kLinkLimitText = "AMD link exceeds its limit";
constexpr std::string_view kInvalidLinkText = "Invalid AMD link";
constexpr std::string_view kUnsupportedLinkText = "Unsupported AMD link markup";
constexpr std::string_view kTooManyAttributesText = "Too many AMD link attributes";
constexpr std::string_view kAmbiguousAttributesText = "Ambiguous AMD link attributes";
constexpr std::string_view kInvalidLinkAddressText = "Invalid AMD link address";
constexpr std::string_view kTooManyLinksText = "Too many AMD source links";
constexpr std::string_view kFieldLimitText = "AMD field exceeds its supported limit";
constexpr std::string_view kTruncatedFieldText = "Truncated AMD field markup";
constexpr std::string_view kUnsupportedEntityText = "Unsupported AMD text entity";
constexpr std::string_view kControlCharacterText = "Invalid AMD text control character";

// Matching is byte for byte, and the trailing space keeps tags such as "<abbr " out.
constexpr std::string_view kLinkStart = "<a ";

struct Replacement {
  std::string_view from;
  std::string_view to;
};
// In this order: a trademark sign written as an entity is removed later with the written ones.
constexpr std::array<Replacement, 3> kNamedEntities{{{"&nbsp;", " "}, {"&trade;", "\u2122"}, {"&reg;", "\u00AE"}}};
// Marks that carry no word: the byte-order mark, the zero-width space and the two signs.
constexpr std::array<std::string_view, 4> kRemovedMarks{"\uFEFF", "\u200B", "\u2122", "\u00AE"};

// A slash is not a delimiter, so "<p/>" is not taken as the start of a paragraph.
bool is_tag_delimiter(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '>'; }
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up are accepted without decoding, so names with non-ASCII letters pass as they
// are.
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Markup dropped: each tag, quoted runs inside it included, becomes one space.
Result<std::string> strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // `quote` matters only inside a tag, where it hides ">" until the same quote returns: 'a<b
  // title="x>y">c' becomes "a c". Quotes in ordinary text are copied like other characters.
  bool in_tag = false;
  char quote = 0;
  for (const char c : text) {
    if (!in_tag) {
      if (c == '<') {
        in_tag = true;
      } else {
        out.push_back(c);
      }
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      in_tag = false;
      // The space keeps words apart where only a tag separated them, as in "one<br>two".
      out.push_back(' ');
    }
  }
  // An unclosed quote also ends here, because it hides the ">" that would have closed the tag.
  if (in_tag) return fail(kTruncatedFieldText);
  return out;
}

// C0 controls other than the white-space ones, DEL, and C1 controls other than
// NEL, in valid UTF-8.
bool has_refused_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && !(byte >= 0x09 && byte <= 0x0D)) return true;
    if (byte == 0x7F) return true;
    // UTF-8 writes U+0080 to U+009F as 0xC2 followed by the same low byte, so 0xC2 0x85 is NEL and
    // passes.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F && next != 0x85) return true;
    }
  }
  return false;
}

// One link tag's `href`, when it has one. The tag runs from "<a " to its first
// ">"; attributes are read as XML reads them, so a value must be quoted and a
// name may appear once.
Result<std::optional<std::string>> read_link_tag(std::string_view tag) {
  // Starts on the space after "<a" and stops at the closing ">", whose index is `end`. The caller
  // guarantees both, so the tag is never empty.
  std::size_t at = kLinkStart.size() - 1;
  const std::size_t end = tag.size() - 1;
  std::optional<std::string> href;
  std::vector<std::string_view> names;
  while (true) {
    while (at < end && is_xml_space(tag[at])) ++at;
    if (at == end) return href;
    // An empty-element link has no text to follow; browsers would not end it there.
    if (tag[at] == '/') return fail(at + 1 == end ? kUnsupportedLinkText : kInvalidLinkText);
    if (!is_name_start(tag[at])) return fail(kInvalidLinkText);
    const std::size_t name_start = at;
    while (at < end && is_name_char(tag[at])) ++at;
    const std::string_view name = tag.substr(name_start, at - name_start);
    names.push_back(name);
    // The name just read is already counted, so exactly the maximum number of attributes is still
    // allowed.
    if (names.size() > kMaxAmdLinkAttributes) return fail(kTooManyAttributesText);
    while (at < end && is_xml_space(tag[at])) ++at;
    if (at == end || tag[at] != '=') return fail(kAmbiguousAttributesText);
    ++at;
    while (at < end && is_xml_space(tag[at])) ++at;
    if (at == end || (tag[at] != '"' && tag[at] != '\'')) return fail(kAmbiguousAttributesText);
    const std::size_t close = tag.find(tag[at], at + 1);
    // The tag was cut at its first ">", so a quoted value containing ">" has lost its closing
    // quote and is refused here rather than read short.
    if (close == std::string_view::npos || close >= end) return fail(kInvalidLinkText);
    const std::string_view value = tag.substr(at + 1, close - at - 1);
    if (value.find('<') != std::string_view::npos) return fail(kInvalidLinkText);
    at = close + 1;
    // Attributes must be separated by white space: 'href="a"id="b"' fails.
    if (at < end && !is_xml_space(tag[at]) && tag[at] != '/') return fail(kInvalidLinkText);
    // The list already holds this name, so a count above one means an earlier attribute had it.
    // Names are compared with case, so "href" and "HREF" differ.
    if (std::ranges::count(names, name) > 1) return fail(kAmbiguousAttributesText);
    if (name == "href") {
      // Addresses carry escaped ampersands in markup: "?a=1&amp;b=2" becomes "?a=1&b=2".
      auto unescaped = formats::xml::unescape(value, true);
      if (!unescaped) return fail(kInvalidLinkAddressText);
      href = std::move(*unescaped);
    }
  }
}

}  // namespace

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement containing `from` cannot loop.
  // `from` must not be empty, since an empty pattern matches at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string amd_release_notes_url(std::string_view version) {
  std::string middle(version);
  std::ranges::replace(middle, '.', '-');
  return std::string(vendor_hosts::kAmdWebRoot) + std::string(kAmdReleaseNotesPrefix) + middle +
         std::string(kAmdReleaseNotesSuffix);
}

// The results are views into `text`, so the caller must keep that buffer alive and unchanged while
// using them.
Result<std::vector<std::string_view>> find_amd_elements(std::string_view text, std::string_view tag,
                                                        std::size_t max_count) {
  const std::string start_pattern = "<" + std::string(tag);
  const std::string end_pattern = "</" + std::string(tag) + ">";
  std::vector<std::string_view> elements;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = text.find(start_pattern, at);
    if (start == std::string_view::npos) return elements;
    const std::size_t after = start + start_pattern.size();
    // Another tag whose name begins the same way ("track" for "tr").
    if (after >= text.size() || !is_tag_delimiter(text[after])) {
      at = after;
      continue;
    }
    // The first ">" ends the start tag, even one inside a quoted attribute value.
    const std::size_t tag_end = text.find('>', after);
    if (tag_end == std::string_view::npos) return fail(kTruncatedAmdTagText);
    const std::size_t end = text.find(end_pattern, tag_end + 1);
    if (end == std::string_view::npos) return fail(kTruncatedAmdElementText);
    const std::string_view element = text.substr(tag_end + 1, end - tag_end - 1);
    // A nested element would make the first end tag close the wrong one, so it is refused. The
    // test looks for the bare prefix, so "<pre" inside a "p" element is refused as well.
    if (element.find(start_pattern) != std::string_view::npos) return fail(kNestedAmdElementText);
    elements.push_back(element);
    // Exactly `max_count` elements pass; finding one more fails the call rather than cutting the
    // list short.
    if (elements.size() > max_count) return fail(kAmdElementCountText);
    at = end + end_pattern.size();
  }
}

Result<std::string> read_amd_release_field(std::string_view text, std::string_view label) {
  const std::string marker = "<strong>" + std::string(label) + "</strong>";
  const std::size_t found = text.find(marker);
  if (found == std::string_view::npos) return fail(kAmdFieldMissingText);
  // A second label would leave it unclear which value is meant, so the page is refused instead of
  // taking the first.
  if (text.find(marker, found + 1) != std::string_view::npos) return fail(kAmdFieldDuplicateText);
  // The scan runs to the end of the page although only the first paragraph is used, so a nested,
  // truncated or 65th paragraph further down also fails the field.
  auto paragraphs = find_amd_elements(text.substr(found + marker.size()), "p", kMaxAmdReleaseFieldParagraphs);
  if (!paragraphs) return fail(paragraphs.error());
  if (paragraphs->empty()) return fail(kAmdFieldEmptyText);
  auto value = normalize_amd_field_text(paragraphs->front());
  if (!value) return value;
  // Tested after normalising, so a paragraph holding nothing but tags, spaces or removed marks
  // counts as empty.
  if (value->empty()) return fail(kAmdFieldEmptyText);
  if (value->size() > kMaxAmdReleaseFieldBytes) return fail(kAmdFieldLimitText);
  return value;
}

Result<std::vector<std::string>> collect_amd_links(std::string_view text) {
  std::vector<std::string> links;
  for (std::size_t start = text.find(kLinkStart); start != std::string_view::npos;) {
    const std::size_t close = text.find('>', start);
    if (close == std::string_view::npos) return fail(kTruncatedLinkText);
    // Bounds the tag before its attributes are parsed; the closing ">" is not counted.
    if (close - start > kMaxAmdLinkTagBytes) return fail(kLinkLimitText);
    auto href = read_link_tag(text.substr(start, close - start + 1));
    if (!href) return fail(href.error());
    // An anchor without `href` is still checked for valid markup but adds nothing to the list.
    if (*href) links.push_back(std::move(**href));
    if (links.size() > kMaxAmdLinks) return fail(kTooManyLinksText);
    start = text.find(kLinkStart, close + 1);
  }
  return links;
}

Result<std::string> normalize_amd_field_text(std::string_view element_text) {
  if (element_text.size() > kMaxAmdFieldBytes) return fail(kFieldLimitText);
  // Tags go before entities are resolved, so an escaped "&lt;b&gt;" survives as the visible text
  // "<b>" and is not mistaken for markup.
  auto text = strip_markup(element_text);
  if (!text) return text;
  // These names are not among XML's own, so they must be replaced before the unescape step, which
  // would refuse them.
  for (const Replacement& entity : kNamedEntities) replace_every(*text, entity.from, entity.to);
  // A lone "&" is text, as browsers read it; an entity other than XML's own is refused.
  auto unescaped = formats::xml::unescape(*text, true);
  if (!unescaped) return fail(kUnsupportedEntityText);
  std::string plain = base::to_valid_utf8(*unescaped);
  // Runs after unescaping so that control characters written as numeric entities are caught, and
  // after the UTF-8 repair that the byte test depends on.
  if (has_refused_control(plain)) return fail(kControlCharacterText);
  // Marks vanish without leaving a space: "Ryzen&trade;&nbsp;Chipset" ends as "Ryzen Chipset".
  // Doing this after unescaping also covers signs written as numbers.
  for (const std::string_view mark : kRemovedMarks) replace_every(plain, mark, "");
  std::string words;
  std::size_t position = 0;
  // Rejoining the words with single spaces trims both ends as well; a text without words gives an
  // empty string, not an error.
  for (std::string_view word = base::next_word(plain, position); !word.empty();
       word = base::next_word(plain, position)) {
    if (!words.empty()) words.push_back(' ');
    words.append(word);
  }
  return words;
}

Result<std::vector<std::vector<std::string>>> read_amd_table_rows(std::string_view table_text, std::size_t cells) {
  auto rows = find_amd_elements(table_text, "tr", kMaxAmdTableRows);
  if (!rows) return fail(rows.error());
  std::vector<std::vector<std::string>> table;
  for (const std::string_view row : *rows) {
    auto found = find_amd_elements(row, "td", kMaxAmdTableCells);
    if (!found) return fail(found.error());
    // Only "td" elements are counted, so a heading row made of "th" cells has width zero and fails
    // the table unless `cells` is zero. The caller has to pass a table without such a row.
    if (found->size() != cells) return fail(kAmdTableLayoutText);
    // The reference stays valid through the inner loop because `table` grows only once per row.
    std::vector<std::string>& normalised = table.emplace_back();
    for (const std::string_view cell : *found) {
      auto value = normalize_amd_field_text(cell);
      if (!value) return fail(value.error());
      normalised.push_back(std::move(*value));
    }
  }
  return table;
}

}  // namespace quillet::vendors::amd
