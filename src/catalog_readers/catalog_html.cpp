/*
 * Parses catalog pages under strict rules into a flat list of elements and supplies the readers
 * that turn their texts into checked values. A Reader goes through the page once, keeping the open
 * elements on a stack and linking elements by index; ordinary text and attribute values are
 * decoded on the way in, while script and style contents stay raw. Fields are then found through
 * the id index and collected as normalized text. Markup that does not fit is refused rather than
 * repaired, apart from a few known habits of the site. The value readers for numbers, IDs, dates,
 * versions, digests and string literals need no document.
 */
#include "catalog_readers/catalog_html.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace quillet::catalog_readers {
namespace {

constexpr std::string_view kCatalogMissingFieldText = "Required catalog HTML field is missing: ";
constexpr std::string_view kCatalogEmptyFieldText = "Empty catalog field: ";

constexpr std::uint64_t kMaxCodePoint = 0x10FFFF;
constexpr std::size_t kUpdateIdLength = 36;
// With the length of 36 these places give the groups 8-4-4-4-12.
constexpr std::array<std::size_t, 4> kUpdateIdHyphens{8, 13, 18, 23};

// Names are in lower case and compared exactly, so a start tag's name must be lowered first. These
// elements never go on the open stack.
constexpr std::array<std::string_view, 14> kVoidElements{"br",   "hr",   "col",   "img",   "wbr",   "area",  "base",
                                                         "link", "meta", "embed", "input", "param", "track", "source"};
// The named references a browser reads even without their ";" (the legacy
// names of the HTML standard).
constexpr std::array<std::string_view, 106> kUnterminatedReferenceNames{
    "AElig",  "AMP",    "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "COPY",   "Ccedil", "ETH",
    "Eacute", "Ecirc",  "Egrave", "Euml",   "GT",     "Iacute", "Icirc",  "Igrave", "Iuml",   "LT",     "Ntilde",
    "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde", "Ouml",   "QUOT",   "REG",    "THORN",  "Uacute", "Ucirc",
    "Ugrave", "Uuml",   "Yacute", "aacute", "acirc",  "acute",  "aelig",  "agrave", "amp",    "aring",  "atilde",
    "auml",   "brvbar", "ccedil", "cedil",  "cent",   "copy",   "curren", "deg",    "divide", "eacute", "ecirc",
    "egrave", "eth",    "euml",   "frac12", "frac14", "frac34", "gt",     "iacute", "icirc",  "iexcl",  "igrave",
    "iquest", "iuml",   "laquo",  "lt",     "macr",   "micro",  "middot", "nbsp",   "not",    "ntilde", "oacute",
    "ocirc",  "ograve", "ordf",   "ordm",   "oslash", "otilde", "ouml",   "para",   "plusmn", "pound",  "quot",
    "raquo",  "reg",    "sect",   "shy",    "sup1",   "sup2",   "sup3",   "szlig",  "thorn",  "times",  "uacute",
    "ucirc",  "ugrave", "uml",    "uuml",   "yacute", "yen",    "yuml"};
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The site repeats these hidden inputs on every page, so they stay out of the id index.
constexpr std::array<std::string_view, 8> kRepeatedHiddenInputIds{
    "sku", "ssl", "version", "protocol", "updateIDs", "serverName", "portNumber", "contentImport"};

constexpr bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

constexpr bool is_ascii_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c);
}

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::equal_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

template <std::size_t N>
bool html_is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// A byte that may begin a disallowed control: one below 0x20, DEL, or the lead byte of U+0080..U+00BF.
bool may_begin_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == 0xC2; }

// Multiplying this by a byte value copies the byte into all eight places: 0x20 gives
// 0x2020202020202020.
constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each byte of `word` that is zero, exact up to the first such byte.
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - kEveryByte) & ~word & kHighBits; }

// C0 controls other than tab, line feed and carriage return, DEL and the C1 controls.
bool has_disallowed_control(std::string_view text) {
  // Whole words with no byte that could begin a control are passed over at once.
  static_assert(std::endian::native == std::endian::little);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      // Marks bytes below 0x20. For a line feed, 0x0A - 0x20 wraps to 0xEA, whose high bit is set;
      // "A" gives 0x21 and stays unmarked. Bytes from 0x80 up are masked out by the complement.
      const std::uint64_t low = (word - 0x20 * kEveryByte) & ~word & kHighBits;
      // The exclusive or turns a byte equal to the wanted value into zero, which zero_bytes then
      // marks.
      const std::uint64_t marks = low | zero_bytes(word ^ (0x7F * kEveryByte)) | zero_bytes(word ^ (0xC2 * kEveryByte));
      if (marks == 0) {
        i += sizeof(std::uint64_t);
        continue;
      }
      // On a little-endian machine the lowest mark belongs to the earliest byte: a mark at bit 23
      // gives 23 / 8 = 2. Higher marks may be false because of a borrow from a lower byte, so only
      // the first is used, and that byte is tested again below.
      i += static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (may_begin_control(byte)) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) return true;
      // C2 80 to C2 9F are the C1 controls. C2 A0, the no-break space, and the characters after it
      // pass.
      if (byte == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return true;
      }
    }
    // After a permitted byte the scan moves on by one and may load the next word from any offset,
    // which memcpy allows.
    ++i;
  }
  return false;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skips the inserted text, so a replacement is not searched again. The searched piece must not
    // be empty, or the loop would not end.
    at += to.size();
  }
  return text;
}

// The value of a numeric character reference's digits, or nothing when it is
// empty, malformed or beyond the Unicode range.
std::optional<char32_t> read_reference(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + digit;
    // Tested after every digit, so the value stays small and a long run of digits cannot overflow
    // it. For "41" in base 16 the value goes from 4 to 65.
    if (value > kMaxCodePoint) return std::nullopt;
  }
  // Zero and the surrogate range are not characters that a reference may name.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// How a browser takes an ampersand, from the text after it.
enum class Ampersand { text, reference, unterminated_reference };

// An ampersand before white space, punctuation or a word that names no
// reference is text, as in a browser (the site writes "Upgrade & Servicing
// Drivers"). A number sign or a word closed by ";" starts a reference, so an
// unknown one is refused; a word that begins with a name a browser reads
// without its ";" is refused too, since a browser would show that character.
Ampersand classify_ampersand(std::string_view after) {
  // Examples of the text after the ampersand: " Servicing" is text, "amp;" a reference, and
  // "notify" an unterminated reference because it begins with "not".
  if (after.starts_with('#')) return Ampersand::reference;
  std::size_t length = 0;
  while (length < after.size() && is_ascii_alphanumeric(after[length])) ++length;
  if (length == 0) return Ampersand::text;
  // The name is not looked up here; decode_catalog_text refuses a closed word it does not know.
  if (length < after.size() && after[length] == ';') return Ampersand::reference;
  const std::string_view word = after.substr(0, length);
  const bool names_reference =
      std::ranges::any_of(kUnterminatedReferenceNames, [&](std::string_view name) { return word.starts_with(name); });
  return names_reference ? Ampersand::unterminated_reference : Ampersand::text;
}

std::string normalize_white_space(std::string_view text) {
  // Most field texts are ASCII, whose white space is the six bytes below; any
  // other text goes through the reader of every Unicode space.
  if (std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    std::string joined;
    joined.reserve(text.size());
    bool space_pending = false;
    for (const char c : text) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        // The space is only noted here and written before the next visible character, so leading
        // and trailing white space disappear. " a \t b " becomes "a b".
        space_pending = !joined.empty();
        continue;
      }
      if (space_pending) joined += ' ';
      space_pending = false;
      joined += c;
    }
    return joined;
  }
  std::string joined;
  std::size_t position = 0;
  for (std::string_view word = base::next_word(text, position); !word.empty(); word = base::next_word(text, position)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// Holds the state of one pass over the page. The page is only viewed and must outlive the reader,
// and read() moves the document out, so a reader serves one call.
class Reader {
 public:
  // Byte offsets in messages count from the page as received, byte-order mark included.
  explicit Reader(std::string_view page)
      : page_(page), position_(page.starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0) {}

  Result<CatalogDocument> read() {
    while (position_ < page_.size()) {
      // Every successful step moves position_ forward, which ends the loop: markup passes at least
      // its closing bracket, and a text run holds at least the current character.
      const Result<void> step = page_[position_] == '<' ? markup() : text_run();
      if (!step) return fail(step.error());
    }
    // An element still open at the end of the page means that the page was cut short or badly
    // nested.
    if (!open_.empty()) return fail("Truncated catalog HTML document");
    return std::move(document_);
  }

 private:
  Result<void> text_run() {
    // A find without a match gives the largest size value, which the minimum turns into the end of
    // the page.
    const std::size_t end = std::min(page_.find('<', position_), page_.size());
    const std::string_view run = page_.substr(position_, end - position_);
    position_ = end;
    // Between top-level elements only white space is allowed, and it is dropped.
    if (open_.empty()) {
      if (!base::trim_white_space(run).empty()) return fail("Catalog HTML text lies outside its document");
      return {};
    }
    Result<std::string> decoded = decode_catalog_text(run);
    if (!decoded) return fail(decoded.error());
    CatalogElement& element = document_.elements[open_.back()];
    // The run is kept twice: joined to the element's own text, and as a child in its place among
    // the child elements. The append must come first because the next line moves the string away.
    element.text += *decoded;
    element.children.emplace_back(std::move(*decoded));
    return {};
  }

  Result<void> markup() {
    const std::string_view rest = page_.substr(position_);
    if (rest.starts_with("<!--")) {
      // The search starts after the opening mark, so the hyphens of "<!-->" do not also close the
      // comment.
      const std::size_t close = page_.find("-->", position_ + 4);
      if (close == std::string_view::npos) return fail("Unclosed catalog HTML comment");
      position_ = close + 3;
      return {};
    }
    if (starts_with_ignore_case(page_.substr(position_), "<!doctype ")) {
      const std::size_t close = page_.find('>', position_);
      if (close == std::string_view::npos) return fail("Unclosed catalog doctype");
      // A bracket would open an internal subset, where entities can be declared; the decoder knows
      // only its fixed references.
      if (contains(page_.substr(position_, close - position_), "[")) {
        return fail("Catalog HTML entity declarations are forbidden");
      }
      position_ = close + 1;
      return {};
    }
    // Other declarations end up here too and are refused by start_tag, because "!" cannot begin a
    // name.
    return tag();
  }

  // The first ">" after the tag's "<" that no quoted stretch holds.
  std::optional<std::size_t> tag_end() const {
    // Holds the quote character that opened the current stretch, or zero outside one. In
    // title="a>b" the inner bracket is passed over, and an apostrophe within double quotes closes
    // nothing.
    char quote = 0;
    for (std::size_t i = position_ + 1; i < page_.size(); ++i) {
      const char c = page_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      }
    }
    return std::nullopt;
  }

  Result<void> tag() {
    const std::optional<std::size_t> close = tag_end();
    if (!close) return fail("Unclosed catalog HTML tag");
    const std::size_t start = position_;
    const std::string_view content = page_.substr(start + 1, *close - start - 1);
    // Moved past the tag before it is handled, because start_tag looks for the end of raw text
    // from this position.
    position_ = *close + 1;
    // The content of "</>" is a single slash. It goes to start_tag, which refuses it for having no
    // name.
    if (content.size() > 1 && content.front() == '/') return end_tag(start, content.substr(1));
    return start_tag(content);
  }

  // Where "</name>" next begins, in any case; `name` is in lower case.
  std::optional<std::size_t> raw_text_end(std::string_view name) const {
    for (std::size_t at = page_.find("</", position_); at != std::string_view::npos; at = page_.find("</", at + 1)) {
      const std::string_view after = page_.substr(at + 2);
      // The bracket must follow the name directly, so "</scripts>" does not end a script.
      // start_tag relies on this fixed length when it skips the closing tag.
      if (after.size() > name.size() && after[name.size()] == '>' &&
          base::equal_ignore_ascii_case(after.substr(0, name.size()), name)) {
        return at;
      }
    }
    return std::nullopt;
  }

  Result<void> end_tag(std::size_t start, std::string_view written_name) {
    // Compared without a lower-case copy: end tags are a third of a page's markup.
    const std::string_view name = base::trim_white_space(written_name);
    // The site closes some void elements ("</link>"); there is nothing open to close.
    if (std::ranges::any_of(kVoidElements,
                            [&](std::string_view element) { return base::equal_ignore_ascii_case(name, element); })) {
      return {};
    }
    if (open_.empty()) return fail("Unmatched catalog HTML closing tag");
    ElementIndex closed = open_.back();
    // Popped before the two tests below, which expect the top of the stack to be the element
    // around the closed one.
    open_.pop_back();
    // In either known case the inner element counts as closed by this tag, and the surrounding box
    // or table becomes the element whose name must match.
    if (closes_footer_box(closed, name) || closes_language_table(closed, name)) {
      closed = open_.back();
      open_.pop_back();
    }
    const std::string& expected = document_.elements[closed].name;
    if (!base::equal_ignore_ascii_case(expected, name)) {
      return fail("Mismatched catalog HTML element at byte " + std::to_string(start) + ": expected closing " +
                  expected + ", found " + base::ascii_lower(name));
    }
    return {};
  }

  bool has_id(ElementIndex element, std::string_view id) const {
    const std::string* value = document_.elements[element].attribute("id");
    return value != nullptr && *value == id;
  }

  // The site leaves its copyright span open and closes the footer box around it.
  bool closes_footer_box(ElementIndex closed, std::string_view name) const {
    // An empty stack means that nothing surrounds the closed element, so there is no box to close.
    if (!base::equal_ignore_ascii_case(name, "div") || open_.empty()) return false;
    const CatalogElement& span = document_.elements[closed];
    const CatalogElement& box = document_.elements[open_.back()];
    // The ids of the span, its box and the box's parent must all match, so an unclosed span
    // anywhere else remains an error.
    return span.name == "span" && has_id(closed, "copyrightText") && box.name == "div" &&
           has_id(open_.back(), "innerFooterBox") && box.parent && has_id(*box.parent, "footerBox");
  }

  // The site leaves the last row of its language table open and closes the table around it.
  bool closes_language_table(ElementIndex closed, std::string_view name) const {
    if (!base::equal_ignore_ascii_case(name, "table") || open_.empty()) return false;
    const CatalogElement& row = document_.elements[closed];
    if (row.name != "tr") return false;
    std::size_t child_elements = 0;
    bool child_is_cell = false;
    for (const CatalogNode& node : row.children) {
      if (const auto* child = std::get_if<ElementIndex>(&node)) {
        // Text between the cells is ignored. The flag describes the last child element, which is
        // the only one when the count below is 1.
        ++child_elements;
        child_is_cell = document_.elements[*child].name == "td";
      }
    }
    const CatalogElement& table = document_.elements[open_.back()];
    return child_elements == 1 && child_is_cell && table.name == "table" && table.parent &&
           document_.elements[*table.parent].name == "div" && has_id(*table.parent, "languageContentBody");
  }

  Result<void> start_tag(std::string_view content) {
    std::string_view trimmed = base::trim_white_space(content);
    const bool self_closing = trimmed.ends_with('/');
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    trimmed = base::trim_white_space(trimmed);
    // Measured without the surrounding white space and closing slashes, and before any attribute
    // is read.
    if (trimmed.size() > kMaxCatalogTagBytes) return fail("Catalog HTML tag is oversized");
    std::size_t at = 0;
    while (at < trimmed.size() && is_name_character(trimmed[at])) ++at;
    if (at == 0) return fail("Invalid catalog HTML tag");
    CatalogElement element;
    element.name = base::ascii_lower(trimmed.substr(0, at));
    // The element is completed before it enters the document, so a malformed attribute leaves no
    // half-read entry.
    if (Result<void> read = read_attributes(trimmed, at, element); !read) return read;

    if (document_.elements.size() >= kMaxCatalogElements || open_.size() > kMaxCatalogOpenElements) {
      return fail("Catalog HTML structure exceeds its limit");
    }
    // The index that the element will get from push_back; no other element may be added before
    // then.
    const ElementIndex index = document_.elements.size();
    if (const std::string* id = element.attribute("id"); id != nullptr && !is_repeated_hidden_input(element, *id)) {
      // An id names one element at most, so a later lookup cannot pick the wrong one of two.
      if (!document_.ids.emplace(*id, index).second) return fail("Duplicate catalog HTML id: " + *id);
    }
    if (!open_.empty()) {
      // Parent and child are linked in both directions: is_inside climbs through the parent, and
      // text collection descends through the children.
      element.parent = open_.back();
      document_.elements[open_.back()].children.emplace_back(index);
    }
    // Both answers are taken before the element is moved into the list, since its name is gone
    // from the local object afterwards.
    const bool raw_text = element.name == "script" || element.name == "style";
    const bool is_void = html_is_one_of(element.name, kVoidElements);
    document_.elements.push_back(std::move(element));

    // A raw-text element never goes on the open stack. Its content is stored undecoded and without
    // children, so "<" and "&" in a script stay as written. This applies even if its tag ends in a
    // slash.
    if (raw_text) {
      const std::string& name = document_.elements[index].name;
      const std::optional<std::size_t> close = raw_text_end(name);
      if (!close) return fail("Unclosed catalog HTML raw-text element");
      document_.elements[index].text = std::string(page_.substr(position_, *close - position_));
      // Skips "</", the name and ">": nine bytes for a script.
      position_ = *close + name.size() + 3;
    } else if (!self_closing && !is_void) {
      // Only an element that can hold content waits for an end tag; void and self-closing ones are
      // complete already.
      open_.push_back(index);
    }
    return {};
  }

  // All three conditions are needed: another element that uses one of these ids is indexed and
  // must be unique.
  static bool is_repeated_hidden_input(const CatalogElement& element, std::string_view id) {
    const std::string* type = element.attribute("type");
    return element.name == "input" && type != nullptr && *type == "hidden" &&
           html_is_one_of(id, kRepeatedHiddenInputIds);
  }

  static Result<void> read_attributes(std::string_view content, std::size_t at, CatalogElement& element) {
    while (at < content.size()) {
      // Every attribute must be set off by white space, so a="1"b="2" is refused. The first pass
      // starts right after the tag name.
      if (!is_ascii_white_space(content[at])) return fail("Malformed catalog HTML attribute separator");
      while (at < content.size() && is_ascii_white_space(content[at])) ++at;
      if (at == content.size()) break;
      const std::size_t name_start = at;
      while (at < content.size() && is_name_character(content[at])) ++at;
      if (at == name_start) return fail("Invalid catalog HTML attribute name");
      std::string name = base::ascii_lower(content.substr(name_start, at - name_start));

      std::string value;
      // Looks ahead without moving `at`. If no equals sign follows, the attribute has an empty
      // value and the white space is still there as the separator for the next one, as in
      // "disabled name=x".
      std::size_t after_space = at;
      while (after_space < content.size() && is_ascii_white_space(content[after_space])) ++after_space;
      if (after_space < content.size() && content[after_space] == '=') {
        at = after_space + 1;
        while (at < content.size() && is_ascii_white_space(content[at])) ++at;
        if (at == content.size()) return fail("Truncated catalog HTML attribute");
        const char first = content[at];
        std::string_view raw;
        const bool quoted = first == '"' || first == '\'';
        if (quoted) {
          // Only the quote character that opened the value closes it, so the other kind may appear
          // inside.
          const std::size_t close = content.find(first, at + 1);
          if (close == std::string_view::npos) return fail("Unclosed catalog HTML attribute");
          raw = content.substr(at + 1, close - at - 1);
          at = close + 1;
        } else {
          const std::size_t start = at;
          while (at < content.size() && !is_ascii_white_space(content[at])) ++at;
          raw = content.substr(start, at - start);
        }
        Result<std::string> decoded = decode_catalog_text(raw);
        if (!decoded) return fail(decoded.error());
        // Tested after decoding, so a quote or bracket written as a reference is refused in an
        // unquoted value too.
        if (!quoted && decoded->find_first_of("\"'<=>`") != std::string::npos) {
          return fail("Unsafe unquoted catalog HTML attribute");
        }
        value = std::move(*decoded);
      }
      // Names are in lower case here, so "ID" and "id" on one tag are duplicates.
      if (element.attributes.size() >= kMaxCatalogAttributes || element.attribute(name) != nullptr) {
        return fail("Duplicate or excessive catalog HTML attributes");
      }
      // Room for the few attributes most elements have, so the list grows once or never.
      constexpr std::size_t kUsualAttributes = 4;
      if (element.attributes.empty()) element.attributes.reserve(kUsualAttributes);
      element.attributes.push_back(CatalogAttribute{std::move(name), std::move(value)});
    }
    return {};
  }

  std::string_view page_;
  // Offset of the next unread byte.
  std::size_t position_;
  // Indexes of the elements still open, outermost first; the last one receives text and children.
  std::vector<ElementIndex> open_;
  CatalogDocument document_;
};

// Appends the text below an element in document order. The recursion is bounded because start_tag
// limits how many elements can be open at once.
Result<void> collect_into(const CatalogDocument& document, ElementIndex index, std::string& out) {
  const CatalogElement& element = document.elements[index];
  // Applies at every depth, so a script nested anywhere in a field makes the whole field fail.
  if (element.name == "script" || element.name == "style") return fail("Executable text in catalog data field");
  for (const CatalogNode& node : element.children) {
    if (const auto* text = std::get_if<std::string>(&node)) {
      out += *text;
      // Keeps words of neighbouring elements apart: "A" and "B" in two adjacent cells give "A B ".
      // Callers that want clean text normalize it afterwards.
      out += ' ';
      if (out.size() > kMaxCatalogFieldTextBytes) return fail("Catalog field exceeds its text limit");
    } else if (Result<void> inner = collect_into(document, std::get<ElementIndex>(node), out); !inner) {
      return inner;
    }
  }
  return {};
}

// Keeps empty parts and gives at least one part, so callers see missing pieces: "1/2/" splits into
// "1", "2" and "".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

// Names are stored in lower case and compared exactly, so ask in lower case. The pointer refers to
// the element's own list and is null if the attribute is absent; an attribute without a value
// gives an empty string.
const std::string* CatalogElement::attribute(std::string_view attribute_name) const {
  const auto found = std::ranges::find(attributes, attribute_name, &CatalogAttribute::name);
  return found == attributes.end() ? nullptr : &found->value;
}

bool CatalogDocument::is_inside(ElementIndex element, ElementIndex ancestor) const {
  // Starts at the parent, so an element does not count as inside itself.
  for (std::optional<ElementIndex> at = elements[element].parent; at; at = elements[*at].parent) {
    if (*at == ancestor) return true;
  }
  return false;
}

Result<CatalogDocument> read_catalog_html(std::string_view page) {
  // The zero byte needs its explicit length: a plain literal would be an empty view, which is
  // found in every page.
  if (page.empty() || page.size() > kMaxCatalogPageBytes || contains(page, std::string_view("\0", 1)) ||
      !base::is_valid_utf8(page)) {
    return fail("Invalid catalog HTML size or encoding");
  }
  return Reader(page).read();
}

Result<std::string> decode_catalog_text(std::string_view raw) {
  if (raw.size() > kMaxCatalogRawTextBytes) return fail("Catalog field exceeds its limit");
  // Most runs and values hold no reference: they are their own decoding.
  if (raw.find('&') == std::string_view::npos) {
    if (has_disallowed_control(raw)) return fail("Invalid catalog HTML control character");
    return std::string(raw);
  }
  std::string text(raw);
  // The loop below knows only five names and the numeric forms, so these four are replaced first.
  // No replacement holds an ampersand, so none can form a new reference.
  text = replace_all(std::move(text), "&nbsp;", " ");
  text = replace_all(std::move(text), "&reg;", "\u00AE");
  text = replace_all(std::move(text), "&copy;", "\u00A9");
  text = replace_all(std::move(text), "&trade;", "\u2122");
  std::string decoded;
  decoded.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string::npos) {
      decoded.append(text, at);
      break;
    }
    decoded.append(text, at, amp - at);
    // Decoding is a single pass over the remaining references: "&amp;lt;" becomes the text "&lt;"
    // and is not decoded again.
    const Ampersand kind = classify_ampersand(std::string_view(text).substr(amp + 1));
    if (kind == Ampersand::unterminated_reference) return fail("Unsupported catalog HTML entity");
    if (kind == Ampersand::text) {
      decoded += '&';
      at = amp + 1;
      continue;
    }
    const std::size_t semicolon = text.find(';', amp + 1);
    const std::size_t next_amp = text.find('&', amp + 1);
    // A number sign starts a reference without proof of a semicolon, so it is checked here. In
    // "&#12 &amp;" the next ampersand comes first, and the text is refused.
    if (semicolon == std::string::npos || next_amp < semicolon) return fail("Unsupported catalog HTML entity");
    const std::string_view name = std::string_view(text).substr(amp + 1, semicolon - amp - 1);
    if (name == "lt") {
      decoded += '<';
    } else if (name == "gt") {
      decoded += '>';
    } else if (name == "amp") {
      decoded += '&';
    } else if (name == "apos") {
      decoded += '\'';
    } else if (name == "quot") {
      decoded += '"';
    } else {
      std::optional<char32_t> code;
      // Only a lower-case x marks hexadecimal. "#X41" falls to the decimal branch, where the
      // letter makes it fail.
      if (name.starts_with("#x")) {
        code = read_reference(name.substr(2), 16);
      } else if (name.starts_with('#')) {
        code = read_reference(name.substr(1), 10);
      }
      if (!code) return fail("Unsupported catalog HTML entity");
      base::append_utf8(decoded, *code);
    }
    at = semicolon + 1;
  }
  // Repeated on the result because a reference can produce a control: "&#1;" holds none as written
  // but decodes to one.
  if (has_disallowed_control(decoded)) return fail("Invalid catalog HTML control character");
  return decoded;
}

Result<ElementIndex> find_catalog_element(const CatalogDocument& document, std::string_view id) {
  const auto found = document.ids.find(id);
  // An input left out of the id index because the site repeats it is reported as missing too.
  if (found == document.ids.end()) return fail(std::string(kCatalogMissingFieldText) + std::string(id));
  return found->second;
}

Result<std::string> collect_catalog_text(const CatalogDocument& document, ElementIndex element) {
  std::string collected;
  if (Result<void> done = collect_into(document, element, collected); !done) return fail(done.error());
  return collected;
}

Result<std::string> catalog_element_text(const CatalogDocument& document, ElementIndex element) {
  Result<std::string> collected = collect_catalog_text(document, element);
  if (!collected) return collected;
  return normalize_white_space(*collected);
}

// Fails if the id is absent, if the text cannot be collected, or if nothing remains once white
// space is normalized.
Result<std::string> required_catalog_text(const CatalogDocument& document, std::string_view id) {
  const Result<ElementIndex> element = find_catalog_element(document, id);
  if (!element) return fail(element.error());
  Result<std::string> text = catalog_element_text(document, *element);
  if (text && text->empty()) return fail(std::string(kCatalogEmptyFieldText) + std::string(id));
  return text;
}

// Covers only text directly in the element. For a div with "Class:" in a span followed by
// "Drivers", the result is "Drivers". It cannot fail; an element without text gives an empty
// string.
std::string catalog_own_text(const CatalogDocument& document, ElementIndex element) {
  return normalize_white_space(document.elements[element].text);
}

Result<std::string> read_catalog_display_text(std::string_view text, std::size_t max_characters) {
  // The limit counts Unicode characters, not bytes, so accented text gets the same room as ASCII.
  if (text.empty() || base::count_scalar_values(text) > max_characters) {
    return fail("Catalog display field is empty or oversized");
  }
  return std::string(text);
}

Result<std::uint64_t> read_catalog_number(std::string_view text) {
  // Only digits pass, so signs and spaces are refused. Leading zeros are allowed: "007" reads as
  // 7.
  if (text.empty() || text.size() > kMaxCatalogNumberDigits || !std::ranges::all_of(text, is_ascii_digit)) {
    return fail("Invalid catalog numeric field");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return fail("Catalog numeric field overflows");
  return value;
}

Result<std::string> read_catalog_update_id(std::string_view text) {
  // A wrong length keeps the loop from starting, and the first wrong character ends it.
  bool valid = text.size() == kUpdateIdLength;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    const bool hyphen_place = std::find(kUpdateIdHyphens.begin(), kUpdateIdHyphens.end(), i) != kUpdateIdHyphens.end();
    valid = hyphen_place ? text[i] == '-' : base::is_ascii_hex_digit(text[i]);
  }
  if (!valid) return fail("Invalid catalog update ID");
  // One spelling for all callers, who compare the ID exactly with page text.
  return base::ascii_lower(text);
}

// Takes month/day/year and gives year-month-day, so "6/9/2019" becomes "2019-06-09" if the year is
// within the limits.
Result<std::string> read_catalog_date(std::string_view text) {
  const std::vector<std::string_view> parts = split(text, '/');
  if (parts.size() != 3) return fail("Unsupported catalog date");
  std::array<std::uint64_t, 3> values{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Result<std::uint64_t> value = read_catalog_number(parts[i]);
    if (!value) return fail(value.error());
    values[i] = *value;
  }
  const auto [month, day, year] = values;
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < kMinCatalogYear || year > kMaxCatalogYear) {
    return fail("Invalid catalog date");
  }
  const auto pad = [](std::uint64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    // The minimum keeps the subtraction from wrapping when the number is already wider than the
    // field.
    return std::string(width - std::min(width, digits.size()), '0') + digits;
  };
  return pad(year, 4) + "-" + pad(month, 2) + "-" + pad(day, 2);
}

Result<std::string> read_catalog_driver_version(std::string_view text) {
  const std::vector<std::string_view> parts = split(text, '.');
  // Four parts are needed, each all digits and within 32 bits, so 4294967296 fails. The text is
  // returned as written, with any leading zeros kept.
  const bool valid = parts.size() == 4 && std::ranges::all_of(parts, [](std::string_view part) {
                       std::uint32_t value = 0;
                       const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
                       return !part.empty() && std::ranges::all_of(part, is_ascii_digit) && error == std::errc() &&
                              end == part.data() + part.size();
                     });
  if (!valid) return fail("Unsupported catalog driver version");
  return std::string(text);
}

Result<std::optional<std::string>> read_catalog_digest(std::optional<std::string_view> text, std::size_t size) {
  // An absent and an empty digest both succeed without a value; the caller decides whether one is
  // required.
  if (!text || text->empty()) return std::optional<std::string>();
  const Result<std::string> bytes = base::decode_base64(*text);
  if (!bytes) return fail("Invalid catalog digest encoding");
  // Encoding the bytes again must give the same text, so each digest has one accepted spelling.
  // The size is that of the raw bytes, not of the text.
  if (bytes->size() != size || base::encode_base64(*bytes) != *text) {
    return fail("Invalid catalog digest size or canonical encoding");
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes->size() * 2);
  for (const char byte : *bytes) {
    // High half first: byte 0xA5 gives "a5". The cast matters because a negative char would give a
    // negative index.
    hex += kHex[static_cast<unsigned char>(byte) >> 4];
    hex += kHex[static_cast<unsigned char>(byte) & 0x0F];
  }
  return std::optional<std::string>(std::move(hex));
}

Result<std::string> read_catalog_string_literal(std::string_view text) {
  // The length test keeps a single quote character from serving as both ends.
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') {
    return fail("Catalog download value is not a literal string");
  }
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string value;
  value.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // A bare quote inside would end the string in JavaScript, so an expression such as 'a' + 'b'
    // is refused here.
    if (c == '\n' || c == '\r' || c == '\'') return fail("Unescaped catalog JavaScript string delimiter");
    if (c != '\\') {
      value += c;
      continue;
    }
    // Reached when the backslash stands right before the closing quote, as in 'abc\', where that
    // quote is really escaped.
    if (i + 1 == inner.size()) return fail("Truncated catalog JavaScript escape");
    const char escaped = inner[++i];
    switch (escaped) {
      case '\\':
      case '\'':
      case '"':
      case '/': value += escaped; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'u': {
        // `i` is at the letter u, so the four digits must fit in what follows it.
        if (inner.size() - (i + 1) < 4) return fail("Truncated catalog Unicode escape");
        const std::string_view digits = inner.substr(i + 1, 4);
        if (!std::ranges::all_of(digits, base::is_ascii_hex_digit)) return fail("Invalid catalog Unicode escape");
        unsigned code = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
        // Surrogates are refused one by one, so a character above U+FFFF cannot be written as a
        // pair of escapes.
        if (code >= 0xD800 && code <= 0xDFFF) return fail("Unsupported catalog Unicode scalar");
        base::append_utf8(value, static_cast<char32_t>(code));
        // Skips the four digits; the loop's own step then passes the last of them.
        i += 4;
        break;
      }
      default: return fail("Unsupported catalog JavaScript escape");
    }
  }
  if (value.size() > kMaxCatalogLiteralBytes) return fail("Catalog literal string is oversized");
  if (has_disallowed_control(value)) return fail("Invalid catalog literal control");
  return value;
}

}  // namespace quillet::catalog_readers
