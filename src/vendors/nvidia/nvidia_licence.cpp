/*
 * Turns the driver licence page into plain text, or fails with a fixed message. The extractor cuts
 * one fragment out of the page, rewrites a few HTML spellings and confirms that expected phrases
 * are present. The renderer then walks the fragment with an XML pull reader, keeping text and
 * refusing markup outside a short list. Size and control characters are checked last, on the
 * rendered result.
 */
#include "vendors/nvidia/nvidia_licence.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/ascii.h"
#include "base/utf8.h"
#include "formats/xml/xml_pull.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kLicenceNoticeMarker = "IMPORTANT NOTICE";
constexpr std::string_view kLicenceParagraphStart = "<p>";
constexpr std::string_view kLicenceFragmentEnd = "</div>";
constexpr std::string_view kLicenceClauseMarker = "20. Licensing.";
constexpr std::string_view kLicenceVersionMarker = "(v. ";

struct LicenceReplacement {
  std::string_view from;
  std::string_view to;
};
// Applied before parsing, because an XML reader knows no nbsp entity and would treat a bare br tag
// as an element left open.
constexpr std::array<LicenceReplacement, 3> kLicenceReplacements{{{"&nbsp;", " "}, {"<br>", "\n"}, {"<br />", "\n"}}};

// Replaces in one pass: start marks the end of the last match, so inserted text is not searched
// again. With "a<br>b" the match is at 1, "a" and a newline are written, start becomes 5 and the
// tail "b" follows. An empty from would loop forever.
void replace_in_licence(std::string& text, std::string_view from, std::string_view to) {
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

constexpr std::array<std::string_view, 12> kLicenceElements = {"p",  "a",  "b",  "i",  "u",    "em",
                                                               "ul", "ol", "li", "br", "span", "strong"};
constexpr std::array<std::string_view, 3> kLicenceParagraphEnds = {"p", "li", "br"};
constexpr std::string_view kLicenceParagraphBreak = "\n\n";

// The fragment is a run of sibling elements, which the pull reader, made for
// whole documents, reads only under one root: this root is opened in front of
// it, appends nothing and is never closed, so an end tag that would close it is
// an unmatched one.
constexpr std::string_view kLicenceFragmentRoot = "<span>";

bool is_licence_name(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// Rebuilds the reference from its bare name, so "amp" is resolved as "&amp;" and adds "&". One
// that cannot be resolved fails the whole licence instead of being dropped.
Result<void> append_licence_reference(std::string& out, std::string_view name) {
  if (name.empty() || !base::is_valid_utf8(name)) return fail(kLicenceInvalidEntityText);
  const std::optional<std::string> text = formats::xml::unescape("&" + std::string(name) + ";", false);
  if (!text) return fail(kLicenceEntityText);
  out += *text;
  return {};
}

// A real end tag's name follows "</"; the reader's end event of an empty-element tag names the start tag's own name.
bool is_written_licence_end_tag(std::string_view document, std::string_view name) {
  // The subtraction is valid only while name is a view into document. For "<br/>" the byte before
  // the name is '<', so the result is false.
  const std::size_t at = static_cast<std::size_t>(name.data() - document.data());
  return at >= 2 && document[at - 1] == '/' && document[at - 2] == '<';
}

// The licence text of the fragment's markup, before its limits are checked.
Result<std::string> render_licence_fragment(std::string_view fragment) {
  const std::string document = std::string(kLicenceFragmentRoot) + std::string(fragment);
  formats::xml::PullReader reader(document);
  std::string out;
  using formats::xml::EventKind;
  for (;;) {
    auto event = reader.next();
    if (!event) return fail(kLicenceMarkupText);
    switch (event->kind) {
      case EventKind::StartTag:
        // Only the name is examined. Attributes are ignored, so a link keeps its words but its
        // target does not reach the text.
        if (!is_licence_name(event->name, kLicenceElements)) return fail(kLicenceActiveMarkupText);
        break;
      case EventKind::EndTag:
        // The added root keeps the depth at 1 or more for balanced markup; 0 means that a stray
        // "</span>" closed it.
        if (reader.depth() == 0) return fail(kLicenceMarkupText);
        if (is_written_licence_end_tag(document, event->name) && is_licence_name(event->name, kLicenceParagraphEnds)) {
          out += kLicenceParagraphBreak;
        }
        break;
      case EventKind::Text:
        if (!base::is_valid_utf8(event->text)) return fail(kLicenceInvalidText);
        out += event->text;
        break;
      case EventKind::Reference:
        if (auto appended = append_licence_reference(out, event->name); !appended) return fail(appended.error());
        break;
      case EventKind::Comment: break;
      case EventKind::CData:
      case EventKind::Declaration:
      case EventKind::ProcessingInstruction:
      case EventKind::DocumentType: return fail(kLicenceXmlContentText);
      case EventKind::End: return out;
    }
  }
}

}  // namespace

Result<std::string> extract_nvidia_license_text(std::string_view page) {
  if (!base::is_valid_utf8(page)) return fail(kLicenceNotUtf8Text);
  const std::size_t notice = page.find(kLicenceNoticeMarker);
  if (notice == std::string_view::npos) return fail(kLicenceNotFoundText);
  // Searches backwards from the notice for the nearest plain paragraph tag, so earlier page
  // content stays out. A paragraph tag with attributes does not match.
  const std::size_t start = page.substr(0, notice).rfind(kLicenceParagraphStart);
  if (start == std::string_view::npos) return fail(kLicenceStructureText);
  const std::size_t end = page.find(kLicenceFragmentEnd, start);
  if (end == std::string_view::npos) return fail(kLicenceTruncatedText);

  std::string fragment(page.substr(start, end - start));
  for (const LicenceReplacement& replacement : kLicenceReplacements)
    replace_in_licence(fragment, replacement.from, replacement.to);
  // These checks follow the replacements on purpose: "20.&nbsp;Licensing." matches the clause
  // marker only once its entity has become a space. The size is also that of the rewritten markup.
  if (fragment.size() > kMaxLicenceFragmentBytes || fragment.find(kLicenceClauseMarker) == std::string::npos ||
      fragment.find(kLicenceVersionMarker) == std::string::npos) {
    return fail(kLicenceNotConfirmedText);
  }

  auto rendered = render_licence_fragment(fragment);
  if (!rendered) return rendered;
  const std::string& text = *rendered;
  // Checked after rendering because a character reference can produce a control character that the
  // markup did not show. The limits apply before trimming, so 4,000 bytes ending in a paragraph
  // break pass and return as 3,998.
  if (text.size() < kMinLicenceTextBytes || text.size() > kMaxLicenceTextBytes ||
      base::has_control_character_except_layout(text)) {
    return fail(kLicenceDisplayLimitText);
  }
  return std::string(base::trim_ascii_white_space(text));
}

}  // namespace quillet::vendors::nvidia
