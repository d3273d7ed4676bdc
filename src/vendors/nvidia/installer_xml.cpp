/*
 * Splits decoded installer XML into events in one forward pass and hands each piece of content to
 * a ManifestDocumentBuilder, whose finish() yields the node list. One Scanner holds the position
 * and is passed by reference through the helpers, so each read continues where the last one
 * stopped. The main loop picks markup or text by the next character and asks the deadline after
 * each event. A stack of open element names pairs end tags with start tags. Text, CDATA and
 * attribute values reach the builder as written, still escaped, while comments are dropped. The
 * first failure ends the parse.
 */
#include "vendors/nvidia/installer_xml.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kXmlMalformedText = "NVIDIA installer XML is malformed";
constexpr std::string_view kXmlAttributeText = "NVIDIA installer XML attribute is invalid or duplicated";
constexpr std::string_view kXmlForbiddenText = "DTD and processing instructions are forbidden in NVIDIA installer metadata";
constexpr std::string_view kXmlDeclarationInvalidText = "NVIDIA installer XML declaration is invalid";
constexpr std::string_view kXmlEncodingInvalidText = "NVIDIA installer XML encoding declaration is invalid";

using Attributes = std::vector<std::pair<std::string, std::string>>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// A '<' or a quote ends a name as well, so <a<b> stops after the first a and then fails in
// read_attributes instead of passing as an odd name.
bool ends_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\''; }

// A cursor over the text with the few scans markup needs.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool done() const { return at_ >= text_.size(); }
  // substr throws when the position lies past the end, so skip() may only step over characters
  // already matched. Exactly at the end the view is empty and matches no non-empty prefix.
  bool starts(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }
  // The NUL given at the end equals no markup character, so callers can compare without asking
  // done() first.
  char peek() const { return done() ? '\0' : text_[at_]; }
  void skip(std::size_t count) { at_ += count; }
  void skip_space() {
    while (!done() && is_space(text_[at_])) ++at_;
  }
  std::string_view name() {
    const std::size_t start = at_;
    while (!done() && !ends_name(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  // Everything up to `end`, which is consumed; nothing when `end` never comes.
  std::optional<std::string_view> until(std::string_view end) {
    const std::size_t found = text_.find(end, at_);
    if (found == std::string_view::npos) return std::nullopt;
    const std::string_view taken = text_.substr(at_, found - at_);
    at_ = found + end.size();
    return taken;
  }
  // The main loop calls this only when the next character is not '<', so at least one character is
  // taken and the loop moves on.
  std::string_view text_run() {
    const std::size_t found = text_.find('<', at_);
    const std::size_t end = found == std::string_view::npos ? text_.size() : found;
    const std::string_view taken = text_.substr(at_, end - at_);
    at_ = end;
    return taken;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// name="value" pairs up to the closing `>` or `/>` (or `?>` for a declaration),
// values still escaped.
Result<Attributes> read_attributes(Scanner& in, bool& empty, std::string_view close_text) {
  Attributes attributes;
  for (;;) {
    // Noted before the space is skipped, because white space must precede each attribute: a="1"
    // b="2" is read, a="1"b="2" is refused.
    const bool spaced = is_space(in.peek());
    in.skip_space();
    if (in.done()) return fail(kXmlMalformedText);
    // With a close text given, "/>" and ">" do not end the list. The empty flag is set only for
    // "/>" and otherwise keeps the caller's value.
    if (!close_text.empty()) {
      if (in.starts(close_text)) {
        in.skip(close_text.size());
        return attributes;
      }
    } else if (in.starts("/>")) {
      in.skip(2);
      empty = true;
      return attributes;
    } else if (in.peek() == '>') {
      in.skip(1);
      return attributes;
    }
    if (!spaced) return fail(kXmlAttributeText);
    const std::string_view name = in.name();
    in.skip_space();
    if (name.empty() || in.peek() != '=') return fail(kXmlAttributeText);
    in.skip(1);
    in.skip_space();
    const char quote = in.peek();
    if (quote != '"' && quote != '\'') return fail(kXmlAttributeText);
    in.skip(1);
    auto value = in.until(std::string_view(&quote, 1));
    // The value runs to the same quote that opened it, so the other kind may occur inside.
    if (!value || value->find('<') != std::string_view::npos) return fail(kXmlAttributeText);
    for (const auto& [seen, unused] : attributes) {
      if (seen == name) return fail(kXmlAttributeText);
    }
    attributes.emplace_back(std::string(name), std::string(*value));
  }
}

// The view points into the given attributes and must not outlive them. An absent key gives
// nothing, which differs from a key with an empty value.
std::optional<std::string_view> declared(const Attributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

bool is_encoding_name(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || !letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

Result<void> read_declaration(Scanner& in, ManifestDocumentBuilder& builder) {
  bool unused = false;
  auto attributes = read_attributes(in, unused, "?>");
  // Any attribute failure, such as a missing "?>" or a repeated key, is reported as a bad
  // declaration.
  if (!attributes) return fail(kXmlDeclarationInvalidText);
  for (const auto& [key, value] : *attributes) {
    if (key != "version" && key != "encoding" && key != "standalone") return fail(kXmlDeclarationInvalidText);
  }
  const auto encoding = declared(*attributes, "encoding");
  if (encoding && !is_encoding_name(*encoding)) return fail(kXmlEncodingInvalidText);
  return builder.declaration(declared(*attributes, "version"), encoding);
}

Result<void> read_markup(Scanner& in, ManifestDocumentBuilder& builder, std::vector<std::string>& open) {
  // The character after "<?xml" must be white space or '?', so <?xml-stylesheet falls through to
  // the ban on processing instructions.
  if (in.starts("<?xml") && (in.starts("<?xml ") || in.starts("<?xml\t") || in.starts("<?xml\r") ||
                             in.starts("<?xml\n") || in.starts("<?xml?"))) {
    // Only these five characters are consumed; the white space stays for read_attributes, which
    // needs to see it before the first key.
    in.skip(5);
    return read_declaration(in, builder);
  }
  if (in.starts("<?") || in.starts("<!DOCTYPE")) return fail(kXmlForbiddenText);
  if (in.starts("<!--")) {
    in.skip(4);
    if (!in.until("-->")) return fail(kXmlMalformedText);
    return {};
  }
  if (in.starts("<![CDATA[")) {
    in.skip(9);
    auto data = in.until("]]>");
    if (!data) return fail(kXmlMalformedText);
    return builder.cdata(*data);
  }
  if (in.starts("</")) {
    in.skip(2);
    const std::string_view name = in.name();
    in.skip_space();
    if (in.peek() != '>') return fail(kXmlMalformedText);
    in.skip(1);
    // With nothing open, the builder's own result decides. Otherwise the name must be the
    // innermost open one: <a><b></a> fails at </a>.
    if (open.empty()) return builder.end_element();
    if (open.back() != name) return fail(kXmlMalformedText);
    open.pop_back();
    return builder.end_element();
  }
  // Must follow the DOCTYPE, comment and CDATA tests, since it catches whatever else begins with
  // "<!".
  if (in.starts("<!")) return fail(kXmlMalformedText);
  in.skip(1);
  const std::string_view name = in.name();
  if (name.empty()) return fail(kXmlMalformedText);
  bool empty = false;
  auto attributes = read_attributes(in, empty, "");
  if (!attributes) return fail(attributes.error());
  if (auto started = builder.start_element(name, *attributes, empty); !started) return started;
  // A self-closing element has no end tag to pair, so it stays off the stack and the builder
  // learns of it from the flag.
  if (!empty) open.emplace_back(name);
  return {};
}

}  // namespace

Result<std::vector<model::ManifestNode>> parse_installer_xml(const DecodedManifest& decoded,
                                                             const std::function<Result<void>()>& deadline) {
  ManifestDocumentBuilder builder(decoded.encoding);
  Scanner in(decoded.text);
  std::vector<std::string> open;
  while (!in.done()) {
    Result<void> event = in.peek() == '<' ? read_markup(in, builder, open) : builder.text(in.text_run());
    if (!event) return fail(event.error());
    if (auto in_time = deadline(); !in_time) return fail(in_time.error());
  }
  return builder.finish();
}

}  // namespace quillet::vendors::nvidia
