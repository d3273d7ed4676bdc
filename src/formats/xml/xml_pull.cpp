/*
 * Cuts an XML text into events, one per call, and separately resolves the references in a string.
 * next() looks at the byte at pos_ and hands over to a reader for markup, references or text,
 * which moves pos_ past what it read and returns views into the caller's text. The stack of open
 * names decides whether an end tag fits and what may stand outside the root. Failures start in
 * malformed(), which keeps the error so that later calls repeat it. unescape() shares the
 * reference tests with the reader but none of its state.
 */
#include "formats/xml/xml_pull.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "base/utf8.h"

namespace quillet::formats::xml {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names are read by the ASCII rules of XML; every byte from 0x80 up is taken as
// a name character, since non-ASCII names are judged by the callers' own lists.
// Looked up rather than compared: names are most of a catalog's markup.
constexpr std::uint8_t kNameStart = 1;
constexpr std::uint8_t kNameChar = 2;
// Built at compile time, so a lookup costs one read. A start byte carries both bits, 1 | 2 = 3,
// which lets is_name_char() test kNameChar alone; a digit gets 2 and a space 0.
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int byte = 0; byte < 256; ++byte) {
    const bool start =
        (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' || byte == ':' || byte >= 0x80;
    const bool other = (byte >= '0' && byte <= '9') || byte == '-' || byte == '.';
    kinds[static_cast<std::size_t>(byte)] = start ? (kNameStart | kNameChar) : other ? kNameChar : 0;
  }
  return kinds;
}();

bool is_name_start(char c) { return (kNameBytes[static_cast<unsigned char>(c)] & kNameStart) != 0; }

bool is_name_char(char c) { return (kNameBytes[static_cast<unsigned char>(c)] & kNameChar) != 0; }

bool ends_delimited_name(char c) {
  return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'';
}

bool is_space_only(std::string_view text) {
  for (const char c : text) {
    if (!is_space(c)) return false;
  }
  return true;
}

// Judges the form only: "#38" and "#x26" pass, while "#", "#x" and "#X26" do not, since the "x"
// must be lower case. The value is not looked at, so "#0" passes here and is refused by
// character_reference().
bool is_character_reference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return false;
  if (body[1] == 'x') {
    if (body.size() < 3) return false;
    for (const char c : body.substr(2)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
  }
  for (const char c : body.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_name(std::string_view body) {
  if (body.empty() || !is_name_start(body[0])) return false;
  for (const char c : body) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

struct PredefinedEntity {
  std::string_view name;
  char text;
};
constexpr std::array<PredefinedEntity, 5> kPredefinedEntities{
    {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
constexpr char32_t kMaxScalarValue = 0x10FFFF;

// The scalar value of a character reference's body ("#38" or "#x26").
std::optional<char32_t> character_reference(std::string_view body) {
  // Relies on the form check made before: the body starts with "#" and has at least one digit.
  // "#x26" becomes "26" in base 16, which is 38, the ampersand.
  std::string_view digits = body.substr(1);
  int base = 10;
  if (digits.starts_with('x')) {
    digits.remove_prefix(1);
    base = 16;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Surrogates are not scalar values and have no valid UTF-8 form, so they are refused before
  // append_utf8() sees them.
  if (value == 0 || value > kMaxScalarValue || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

// Copies the stretches between ampersands and replaces each reference in turn; the output is not
// scanned again, so a reference that yields "&" cannot start another. A closed name outside the
// five predefined ones gives nothing even with `keep_lone_ampersand`, which forgives only an "&"
// whose body lacks the form of a reference.
std::optional<std::string> unescape(std::string_view text, bool keep_lone_ampersand) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    out.append(text.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at));
    if (amp == std::string_view::npos) break;
    const std::size_t semicolon = text.find(';', amp + 1);
    // Without a semicolon the body is empty, which fails both form tests below, so the ampersand
    // counts as a lone one.
    const std::string_view body =
        semicolon == std::string_view::npos ? std::string_view{} : text.substr(amp + 1, semicolon - amp - 1);
    if (!is_character_reference(body) && !is_name(body)) {
      if (!keep_lone_ampersand) return std::nullopt;
      out.push_back('&');
      at = amp + 1;
      continue;
    }
    if (body.starts_with('#')) {
      const auto code_point = character_reference(body);
      if (!code_point) return std::nullopt;
      base::append_utf8(out, *code_point);
    } else {
      const auto* known = std::ranges::find(kPredefinedEntities, body, &PredefinedEntity::name);
      if (known == kPredefinedEntities.end()) return std::nullopt;
      out.push_back(known->text);
    }
    at = semicolon + 1;
  }
  return out;
}

PullReader::PullReader(std::string_view document, TopLevel top_level)
    : PullReader(document, Options{.top_level = top_level}) {}

PullReader::PullReader(std::string_view document, const Options& options)
    : text_(document), options_(options), report_top_level_(options.top_level == TopLevel::reported) {
  // text_ keeps the mark and pos_ starts behind it at 3, so the byte numbers in error texts count
  // from the start of the document, mark included.
  if (!options.mark_taken && text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
}

// Records the failure before returning it, which is what makes next() repeat it. The message gives
// pos_ as it stands at the call, so moving pos_ before a check changes the reported byte.
std::unexpected<Error> PullReader::malformed(std::string_view what, Fault fault) {
  fault_ = fault;
  failure_ = Error{std::string(what) + " at byte " + std::to_string(pos_), ErrorKind::invalid, 0};
  return fail(*failure_);
}

void PullReader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

Result<Event> PullReader::next() {
  if (failure_) return fail(*failure_);
  // An empty-element tag pushed its name like any other, so the name is popped here, one call
  // later. depth() therefore counts the element between its two events.
  if (pending_end_) {
    pending_end_ = false;
    const std::string_view closed = open_.back();
    open_.pop_back();
    return Event{EventKind::EndTag, closed, {}, true};
  }
  if (done_ || pos_ >= text_.size()) {
    done_ = true;
    return Event{EventKind::End, {}, {}};
  }
  if (text_[pos_] == '<') return markup();
  if (text_[pos_] == '&') {
    if (open_.empty() && !report_top_level_) return malformed("Reference outside the root element");
    return reference();
  }
  // The run has at least one byte, since "<" and "&" were dealt with above. White space outside
  // the root still comes out as a Text event; only other characters are refused there.
  const std::size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '<' && text_[pos_] != '&') ++pos_;
  const std::string_view text = text_.substr(start, pos_ - start);
  if (open_.empty() && !report_top_level_ && !is_space_only(text)) return malformed("Text outside the root element");
  if (text.find("]]>") != std::string_view::npos) return malformed("Unexpected \"]]>\" in text");
  return Event{EventKind::Text, {}, text};
}

Result<Event> PullReader::reference() {
  // A "&" that does not begin a complete reference is left in the text, as a
  // bare ampersand, for the caller to judge.
  const std::size_t end = text_.find(';', pos_ + 1);
  const std::string_view body =
      end == std::string_view::npos ? std::string_view{} : text_.substr(pos_ + 1, end - pos_ - 1);
  if (end != std::string_view::npos && (is_character_reference(body) || is_name(body))) {
    pos_ = end + 1;
    return Event{EventKind::Reference, body, {}};
  }
  // Stepping over the "&" first keeps the loop from stopping where it began. An "&" directly
  // before another one yields a Text event of a single byte.
  const std::size_t start = pos_;
  ++pos_;
  while (pos_ < text_.size() && text_[pos_] != '<' && text_[pos_] != '&') ++pos_;
  return Event{EventKind::Text, {}, text_.substr(start, pos_ - start)};
}

Result<Event> PullReader::markup() {
  const std::string_view rest = text_.substr(pos_);
  const bool first = !seen_markup_;
  seen_markup_ = true;
  if (rest.starts_with("<?")) {
    if (rest.starts_with("<?xml") && rest.size() > 5 && (is_space(rest[5]) || rest[5] == '?')) {
      // By default the declaration must be the first markup and start at byte 0, or at byte 3
      // behind a mark that this reader passed over. White space before it is enough to refuse it.
      if (!options_.declaration_anywhere &&
          (!first || pos_ > (!options_.mark_taken && text_.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0))) {
        return malformed("Misplaced XML declaration");
      }
      const std::size_t end = text_.find("?>", pos_ + 5);
      if (end == std::string_view::npos) return malformed("Unterminated XML declaration", Fault::declaration);
      const std::string_view body = text_.substr(pos_ + 5, end - pos_ - 5);
      pos_ = end + 2;
      return Event{EventKind::Declaration, {}, body};
    }
    if (options_.refuse_instructions_and_types) return malformed("Processing instruction", Fault::forbidden);
    return question();
  }
  if (rest.starts_with("<!DOCTYPE") && options_.refuse_instructions_and_types) {
    return malformed("Document type", Fault::forbidden);
  }
  if (rest.starts_with("<!")) return bang();
  if (rest.starts_with("</")) return end_tag();
  return start_tag();
}

// With delimited names the result may be empty, because the loop can stop at once; start_tag() and
// attributes() test for that. The default rule fails instead when no start character stands at
// pos_.
Result<std::string_view> PullReader::name() {
  const std::size_t start = pos_;
  if (options_.delimited_names) {
    while (pos_ < text_.size() && !ends_delimited_name(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  if (pos_ >= text_.size() || !is_name_start(text_[pos_])) return malformed("Invalid XML name");
  while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

Result<void> PullReader::attributes(bool& empty_element) {
  while (true) {
    // Remembering the position shows whether white space was skipped. A second attribute may not
    // follow a value directly: a="1"b="2" is refused at the b, while the closing of the tag needs
    // no space.
    const std::size_t before = pos_;
    skip_space();
    if (pos_ >= text_.size()) return malformed("Unterminated tag", Fault::unterminated_tag);
    if (text_[pos_] == '>') {
      ++pos_;
      return {};
    }
    if (text_.substr(pos_).starts_with("/>")) {
      pos_ += 2;
      empty_element = true;
      return {};
    }
    if (pos_ == before) return malformed("Attributes must be separated by white space");
    auto attribute = name();
    if (!attribute) return fail(attribute.error());
    if (attribute->empty()) return malformed("Invalid XML name");
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '=') return malformed("Attribute without a value");
    ++pos_;
    skip_space();
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      return malformed("Unquoted attribute value");
    }
    const char quote = text_[pos_];
    const std::size_t end = text_.find(quote, pos_ + 1);
    if (end == std::string_view::npos) return malformed("Unterminated attribute value");
    if (text_.substr(pos_ + 1, end - pos_ - 1).find('<') != std::string_view::npos) {
      return malformed("\"<\" in an attribute value");
    }
    attributes_.push_back(Attribute{*attribute, text_.substr(pos_ + 1, end - pos_ - 1)});
    pos_ = end + 1;
  }
}

Result<Event> PullReader::start_tag() {
  if (open_.empty() && seen_root_ && !report_top_level_) return malformed("A second root element");
  ++pos_;
  auto tag = name();
  if (!tag) return fail(tag.error());
  if (tag->empty()) return malformed("Invalid XML name");
  attributes_.clear();
  bool empty_element = false;
  if (auto read = attributes(empty_element); !read) {
    // A fault that attributes() left as plain markup is relabelled here, while unterminated_tag
    // keeps its own kind. The stored error itself does not change.
    if (fault_ == Fault::markup) fault_ = Fault::attributes;
    return fail(read.error());
  }
  // Checked before the push, so 256 elements may be open and the next start tag is refused, an
  // empty-element tag included.
  if (open_.size() >= kMaxOpenElements) return malformed("XML nesting exceeds the reader's limit");
  open_.push_back(*tag);
  seen_root_ = true;
  pending_end_ = empty_element;
  return Event{EventKind::StartTag, *tag, {}, empty_element};
}

Result<Event> PullReader::end_tag() {
  pos_ += 2;
  auto tag = name();
  if (!tag) return fail(tag.error());
  skip_space();
  if (pos_ >= text_.size() || text_[pos_] != '>') return malformed("Unterminated end tag");
  ++pos_;
  if (open_.empty() && report_top_level_) return Event{EventKind::EndTag, *tag, {}};
  if (open_.empty() || open_.back() != *tag) return malformed("End tag does not match its start tag");
  open_.pop_back();
  return Event{EventKind::EndTag, *tag, {}};
}

Result<Event> PullReader::bang() {
  const std::string_view rest = text_.substr(pos_);
  if (rest.starts_with("<!--")) {
    const std::size_t end = text_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) return malformed("Unterminated comment");
    const std::string_view body = text_.substr(pos_ + 4, end - pos_ - 4);
    pos_ = end + 3;
    return Event{EventKind::Comment, {}, body};
  }
  if (rest.starts_with("<![CDATA[")) {
    if (open_.empty() && !report_top_level_) return malformed("CDATA outside the root element");
    const std::size_t end = text_.find("]]>", pos_ + 9);
    if (end == std::string_view::npos) return malformed("Unterminated CDATA section");
    const std::string_view body = text_.substr(pos_ + 9, end - pos_ - 9);
    pos_ = end + 3;
    return Event{EventKind::CData, {}, body};
  }
  if (rest.starts_with("<!DOCTYPE") && rest.size() > 9 && is_space(rest[9])) {
    if (seen_root_ && !report_top_level_) return malformed("Document type after the root element");
    // The internal subset, when there is one, is passed over to its closing bracket.
    std::size_t at = pos_ + 9;
    // Quoted text hides brackets and ">", and a ">" inside brackets does not end the document
    // type. With an entity value of ">" in the subset, the scan passes the quoted one, then the
    // one that closes the entity, and stops at the first ">" after the final "]".
    char quote = 0;
    int brackets = 0;
    for (; at < text_.size(); ++at) {
      const char c = text_[at];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets == 0) {
        break;
      }
    }
    if (at >= text_.size()) return malformed("Unterminated document type");
    const std::string_view body = text_.substr(pos_ + 9, at - pos_ - 9);
    pos_ = at + 1;
    return Event{EventKind::DocumentType, {}, body};
  }
  return malformed("Unknown markup declaration");
}

// Reads the target with name(), skips the white space behind it and takes the rest up to the next
// "?>". Under the default name rule, a target directly followed by "?>" gives an empty text.
Result<Event> PullReader::question() {
  pos_ += 2;
  auto target = name();
  if (!target) return fail(target.error());
  skip_space();
  const std::size_t end = text_.find("?>", pos_);
  if (end == std::string_view::npos) return malformed("Unterminated processing instruction");
  const std::string_view body = text_.substr(pos_, end - pos_);
  pos_ = end + 2;
  return Event{EventKind::ProcessingInstruction, *target, body};
}

}  // namespace quillet::formats::xml
