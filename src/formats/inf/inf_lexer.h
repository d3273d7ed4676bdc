#pragma once

// The text layer of driver INF files, shared by every reader of them: the
// bounded decoding, lines, comments, sections, fields and [Strings]
// substitution. It knows nothing of what the sections mean; each refusal is
// one short fixed phrase that the callers put inside their own sentence.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::formats::inf {

inline constexpr std::size_t kMaxInfBytes = 8'388'608;
inline constexpr std::size_t kMaxInfLines = 65'536;
inline constexpr std::size_t kMaxInfLineBytes = 32'768;
inline constexpr std::size_t kMaxInfSectionNameBytes = 256;
inline constexpr std::size_t kMaxInfSections = 8'192;

inline constexpr std::string_view kInfSizeText = "Unsupported INF size";
inline constexpr std::string_view kInfTruncatedUtf16Text = "Truncated UTF-16 INF";
inline constexpr std::string_view kInfInvalidUtf16Text = "Invalid UTF-16 INF";
inline constexpr std::string_view kInfNulText = "NUL in INF";
inline constexpr std::string_view kInfEncodingText = "Unsupported INF encoding";
inline constexpr std::string_view kInfLineCountText = "INF line count exceeds the metadata limit";
inline constexpr std::string_view kInfLineLengthText = "INF line limit exceeded";
inline constexpr std::string_view kInfQuotingText = "Unbalanced INF quoting";
inline constexpr std::string_view kInfContinuedLineText = "Continued INF lines unsupported";
inline constexpr std::string_view kInfSectionText = "Invalid INF section";
inline constexpr std::string_view kInfDuplicateSectionText = "Duplicate or invalid INF section";
inline constexpr std::string_view kInfMalformedEntryText = "Malformed INF entry";
inline constexpr std::string_view kInfInstallDriverVerText = "Install-specific DriverVer unsupported";
inline constexpr std::string_view kInfEntryOutsideText = "Entry outside INF section";
inline constexpr std::string_view kInfMissingMetadataText = "Missing INF metadata section";
inline constexpr std::string_view kInfMissingFieldText = "Missing or ambiguous INF field";
inline constexpr std::string_view kInfMalformedMetadataText = "Malformed INF metadata section";
inline constexpr std::string_view kInfNestedStringText = "Nested INF string is unsupported";

struct InfEntry {
  // Trimmed and in lower case; empty for a line without an equals sign.
  std::string key{};
  // Trimmed, otherwise as written; the whole line when it has no equals sign.
  std::string value{};
};

// Section names as written between the brackets, in lower case and untrimmed,
// ordered by their bytes; each section's entries in file order.
using InfSections = std::map<std::string, std::vector<InfEntry>>;

// UTF-16LE with its mark, or UTF-8 (with or without mark); bytes outside UTF-8
// are tolerated only in comment lines, which are then dropped.
Result<std::string> decode_inf_text(std::string_view bytes);

// The refusals of a line past the count or length limit.
struct InfLineRefusals {
  std::string_view count;
  std::string_view length;
};
inline constexpr InfLineRefusals kInfReaderLineRefusals{kInfLineCountText, kInfLineLengthText};

// Calls `line` with each line of decoded text after checking the line count and length.
template <class LineFunction>
Result<void> for_each_inf_line(std::string_view text, LineFunction&& line,
                               const InfLineRefusals& refusals = kInfReaderLineRefusals);

// The line up to its first semicolon outside double quotes, trimmed.
Result<std::string_view> strip_inf_comment(std::string_view line);

// Comma-separated fields, each trimmed and without its surrounding double quotes.
Result<std::vector<std::string>> split_inf_fields(std::string_view value);

Result<InfSections> parse_inf_sections(std::string_view text);

// The single value of `key` in the metadata section "version" or "strings".
Result<std::string> lookup_inf_field(const InfSections& sections, std::string_view section, std::string_view key);

// A whole-value %token% replaced from [Strings]; otherwise the value without its surrounding quotes.
Result<std::string> substitute_inf_string(const InfSections& sections, std::string_view value);

// The value with every double quote at either end removed.
std::string_view trim_inf_quotes(std::string_view value);

template <class LineFunction>
Result<void> for_each_inf_line(std::string_view text, LineFunction&& line, const InfLineRefusals& refusals) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view current = text.substr(start, end - start);
    if (end < text.size() && current.ends_with('\r')) current.remove_suffix(1);
    start = end + 1;
    if (++count > kMaxInfLines) return fail(refusals.count);
    if (current.size() > kMaxInfLineBytes) return fail(refusals.length);
    if (auto handled = line(current); !handled) return handled;
  }
  return {};
}

}  // namespace quillet::formats::inf
