#include "vendors/nvidia/nvidia_licence.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/ascii.h"
#include "base/utf8.h"
#include "formats/xml_pull.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kNoticeMarker = "IMPORTANT NOTICE";
constexpr std::string_view kParagraphStart = "<p>";
constexpr std::string_view kFragmentEnd = "</div>";
constexpr std::string_view kLicensingClause = "20. Licensing.";
constexpr std::string_view kVersionMarker = "(v. ";

struct Replacement {
  std::string_view from;
  std::string_view to;
};
constexpr std::array<Replacement, 3> kFragmentReplacements{{{"&nbsp;", " "}, {"<br>", "\n"}, {"<br />", "\n"}}};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// A C0 or C1 control character other than tab, line feed and carriage return.
bool has_disallowed_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
    if (byte == 0x7F) return true;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

constexpr std::array<std::string_view, 12> kLicenceElements = {"p",  "a",  "b",   "i",    "u",    "em",
                                                                "ul", "ol", "li", "br", "span", "strong"};
constexpr std::array<std::string_view, 3> kParagraphEnds = {"p", "li", "br"};
constexpr std::string_view kParagraphBreak = "\n\n";

struct PredefinedEntity {
  std::string_view name;
  std::string_view text;
};
constexpr std::array<PredefinedEntity, 5> kPredefinedEntities{
    {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}}};

// The fragment is a run of sibling elements, which the pull reader, made for
// whole documents, reads only under one root: this root is opened in front of
// it, appends nothing and is never closed, so an end tag that would close it is
// an unmatched one.
constexpr std::string_view kFragmentRoot = "<span>";
constexpr std::size_t kMaxCharacterReferenceDigits = 8;
constexpr char32_t kMaxScalarValue = 0x10FFFF;

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// A decimal or hexadecimal character reference of a Unicode scalar value other than U+0000.
std::optional<char32_t> character_reference(std::string_view name) {
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.starts_with('x')) {
    digits.remove_prefix(1);
    base = 16;
  }
  if (digits.empty() || digits.size() > kMaxCharacterReferenceDigits) return std::nullopt;
  char32_t value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
  }
  if (value == 0 || value > kMaxScalarValue || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

Result<void> append_reference(std::string& out, std::string_view name) {
  if (name.empty() || !base::is_valid_utf8(name)) return fail(kLicenceInvalidEntityText);
  const auto* predefined = std::ranges::find(kPredefinedEntities, name, &PredefinedEntity::name);
  if (predefined != kPredefinedEntities.end()) {
    out += predefined->text;
    return {};
  }
  const std::optional<char32_t> code_point = character_reference(name);
  if (!code_point) return fail(kLicenceEntityText);
  base::append_utf8(out, *code_point);
  return {};
}

// A real end tag's name follows "</"; the reader's end event of an empty-element tag names the start tag's own name.
bool written_end_tag(std::string_view document, std::string_view name) {
  const std::size_t at = static_cast<std::size_t>(name.data() - document.data());
  return at >= 2 && document[at - 1] == '/' && document[at - 2] == '<';
}

// The licence text of the fragment's markup, before its limits are checked.
Result<std::string> render_licence_fragment(std::string_view fragment) {
  const std::string document = std::string(kFragmentRoot) + std::string(fragment);
  formats::xml::PullReader reader(document);
  std::string out;
  using formats::xml::EventKind;
  for (;;) {
    auto event = reader.next();
    if (!event) return fail(kLicenceMarkupText);
    switch (event->kind) {
      case EventKind::StartTag:
        if (!is_one_of(event->name, kLicenceElements)) return fail(kLicenceActiveMarkupText);
        break;
      case EventKind::EndTag:
        if (reader.depth() == 0) return fail(kLicenceMarkupText);
        if (written_end_tag(document, event->name) && is_one_of(event->name, kParagraphEnds)) {
          out += kParagraphBreak;
        }
        break;
      case EventKind::Text:
        if (!base::is_valid_utf8(event->text)) return fail(kLicenceInvalidText);
        out += event->text;
        break;
      case EventKind::Reference:
        if (auto appended = append_reference(out, event->name); !appended) return fail(appended.error());
        break;
      case EventKind::Comment:
        break;
      case EventKind::CData:
      case EventKind::Declaration:
      case EventKind::ProcessingInstruction:
      case EventKind::DocumentType:
        return fail(kLicenceXmlContentText);
      case EventKind::End:
        return out;
    }
  }
}

}  // namespace

Result<std::string> extract_nvidia_license_text(std::string_view page) {
  if (!base::is_valid_utf8(page)) return fail(kLicenceNotUtf8Text);
  const std::size_t notice = page.find(kNoticeMarker);
  if (notice == std::string_view::npos) return fail(kLicenceNotFoundText);
  const std::size_t start = page.substr(0, notice).rfind(kParagraphStart);
  if (start == std::string_view::npos) return fail(kLicenceStructureText);
  const std::size_t end = page.find(kFragmentEnd, start);
  if (end == std::string_view::npos) return fail(kLicenceTruncatedText);

  std::string fragment(page.substr(start, end - start));
  for (const Replacement& replacement : kFragmentReplacements) replace_all(fragment, replacement.from, replacement.to);
  if (fragment.size() > kMaxLicenceFragmentBytes || fragment.find(kLicensingClause) == std::string::npos ||
      fragment.find(kVersionMarker) == std::string::npos) {
    return fail(kLicenceNotConfirmedText);
  }

  auto rendered = render_licence_fragment(fragment);
  if (!rendered) return rendered;
  const std::string& text = *rendered;
  if (text.size() < kMinLicenceTextBytes || text.size() > kMaxLicenceTextBytes || has_disallowed_control(text)) {
    return fail(kLicenceDisplayLimitText);
  }
  return std::string(base::trim_ascii_white_space(text));
}

}  // namespace quillet::vendors::nvidia
