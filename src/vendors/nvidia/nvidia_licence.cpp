#include "vendors/nvidia/nvidia_licence.h"

#include <array>

#include "base/ascii.h"
#include "base/utf8.h"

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
