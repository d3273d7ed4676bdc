/*
 * Turns the agreement section of a licence page into plain paragraphs, or fails with a fixed
 * message. The page is cut at its markers, two HTML habits are rewritten as XML, the pull reader's
 * events are turned into text, and the result is checked for completeness. Each step passes its
 * result on only if it succeeded, so partial text is never returned. The completeness check comes
 * last because it needs the finished words rather than the markup.
 */
#include "vendors/amd/amd_graphics_licence.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/ascii.h"
#include "base/utf8.h"
#include "formats/xml/xml_pull.h"

namespace quillet::vendors::amd {
namespace {

// The start marker is cut away with the section, so the conversion writes this heading back in
// front of the text.
constexpr std::string_view kAgreementHeading = "AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)";
constexpr std::string_view kAgreementStart = "<h2>AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)</h2>";
// The first such tag ends the section. A div opened inside the agreement would therefore end it
// early, but its own start tag is not in the whitelist and the conversion refuses it.
constexpr std::string_view kAgreementEnd = "</div>";
constexpr std::string_view kGraphicsParagraphBreak = "\n\n";
constexpr std::array<std::string_view, 14> kAllowedTags{"p",  "b",  "i",  "a",  "u",  "h2",   "h3",
                                                        "em", "ol", "ul", "li", "br", "span", "strong"};
// Closing one of these adds a blank line. The other allowed tags leave no trace in the text.
constexpr std::array<std::string_view, 4> kParagraphTags{"li", "h2", "h3", "p"};
// Searched for after white space is collapsed, so line breaks inside a phrase do not matter, but
// its spacing does: "4.Privacy" has no space.
constexpr std::array<std::string_view, 3> kRequiredPhrases{
    "14. Entire Agreement", "SUPPLEMENTAL TERMS FOR AMD SOFTWARE: ADRENALIN EDITION", "4.Privacy"};
// Must be the very last words, so text that stops early or carries on after the terms is refused.
constexpr std::string_view kFinalSentence =
    "By installing or using this Software, you acknowledge and accept these Supplemental Terms in addition to the "
    "AMD Software End User License Agreement (EULA).";
// The section is a run of sibling elements and text; the pull reader reads
// markup only under one root, so this one is opened in front of it and never
// closed. It is not counted, and an end tag that would close it is unmatched.
constexpr std::string_view kGraphicsFragmentRoot = "<fragment>";

// The search string must not be empty, because the scan advances by its length. Replaced text is
// not scanned again.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != text.npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

bool is_graphics_name_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every run of white space as one space, none at either end.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (const char c : text) {
    if (is_white_space(c)) {
      // A space is only noted here and written before the next visible character. Leading white
      // space is dropped because the output is still empty, and trailing white space because
      // nothing follows: "  a \n b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

// The collapsed copy serves only the phrase tests. The text returned keeps its paragraph breaks,
// and the size limits, both inclusive, apply before it is trimmed.
Result<std::string> finish(std::string output) {
  const std::string words = collapse_white_space(output);
  const bool complete =
      output.size() >= kMinAmdLicenseTextBytes && output.size() <= kMaxAmdLicenseTextBytes &&
      std::ranges::all_of(kRequiredPhrases,
                          [&](std::string_view phrase) { return words.find(phrase) != std::string::npos; }) &&
      words.ends_with(kFinalSentence) && !base::has_control_character_except_layout(output);
  if (!complete) return fail(kAmdLicenseIncompleteText);
  return std::string(base::trim_ascii_white_space(output));
}

}  // namespace

// Keeps a count of open elements instead of a stack of names. "<p>A &amp; B</p>" adds "A & B" and
// a blank line after the heading, with the count going from 0 to 1 and back.
Result<std::string> convert_amd_license_markup(std::string_view markup) {
  const std::string document = std::string(kGraphicsFragmentRoot) + std::string(markup);
  formats::xml::PullReader reader(document);
  std::string output = std::string(kAgreementHeading) + std::string(kGraphicsParagraphBreak);
  std::size_t tags = 0;
  std::size_t levels = 0;
  bool root_seen = false;
  using formats::xml::EventKind;
  for (;;) {
    auto event = reader.next();
    if (!event) return fail(kAmdLicenseMarkupChangedText);
    switch (event->kind) {
      case EventKind::StartTag:
        // The first start tag is the added root, which is not in the whitelist and so has to be
        // passed over before that test.
        if (!root_seen) {
          root_seen = true;
          break;
        }
        if (!is_graphics_name_of(event->name, kAllowedTags)) return fail(kAmdLicenseUnsupportedMarkupText);
        ++tags;
        if (!event->empty_element) ++levels;
        if (tags > kMaxAmdLicenseTags || levels > kMaxAmdLicenseOpenLevels) return fail(kAmdLicenseMarkupLimitText);
        break;
      case EventKind::EndTag:
        // An empty element did not raise the level at its start, so its end must not lower it.
        if (event->empty_element) break;
        if (levels == 0) return fail(kAmdLicenseUnmatchedText);
        if (is_graphics_name_of(event->name, kParagraphTags)) output += kGraphicsParagraphBreak;
        --levels;
        break;
      case EventKind::Text:
        // The reader leaves an ampersand that begins no reference in the text; here it is malformed markup.
        if (event->text.starts_with('&')) return fail(kAmdLicenseMarkupChangedText);
        if (!base::is_valid_utf8(event->text)) return fail(kAmdLicenseInvalidText);
        output += event->text;
        break;
      case EventKind::Reference: {
        // The reader gives only the reference's name, so the "&" and ";" are put back before it is
        // decoded.
        const std::optional<std::string> text = formats::xml::unescape("&" + std::string(event->name) + ";", false);
        if (!text) return fail(kAmdLicenseEntityText);
        output += *text;
        break;
      }
      case EventKind::End:
        if (levels > 0) return fail(kAmdLicenseTruncatedText);
        return output;
      case EventKind::CData:
      case EventKind::Comment:
      case EventKind::Declaration:
      case EventKind::ProcessingInstruction:
      case EventKind::DocumentType: return fail(kAmdLicenseUnsupportedContentText);
    }
  }
}

Result<std::string_view> extract_amd_graphics_section(std::string_view text, std::string_view start,
                                                      std::string_view end) {
  const std::size_t first = text.find(start);
  if (first == text.npos) return fail(kAmdSectionMissingText);
  const std::size_t body = first + start.size();
  // The search covers the rest of the text, beyond the end marker too, so the start marker must be
  // unique on the whole page.
  if (text.find(start, body) != text.npos) return fail(kAmdSectionDuplicatedText);
  const std::size_t stop = text.find(end, body);
  if (stop == text.npos) return fail(kAmdSectionTruncatedText);
  if (stop - body > kMaxAmdGraphicsSectionBytes) return fail(kAmdSectionLimitText);
  // The result is a view into the given text, which must outlive it.
  return text.substr(body, stop - body);
}

Result<std::string> read_amd_graphics_license_agreement(std::string_view page) {
  auto section = extract_amd_graphics_section(page, kAgreementStart, kAgreementEnd);
  if (!section) return fail(section.error());
  // "&nbsp;" is not among XML's predefined entities, and an HTML "<br>" has no end tag and would
  // stay open as a level. The second replacement lengthens the text, so the markup limit is tested
  // afterwards.
  const std::string markup = replace_every(replace_every(*section, "&nbsp;", " "), "<br>", "<br/>");
  if (markup.size() > kMaxAmdLicenseMarkupBytes) return fail(kAmdLicenseReviewLimitText);
  auto output = convert_amd_license_markup(markup);
  if (!output) return output;
  return finish(std::move(*output));
}

}  // namespace quillet::vendors::amd
