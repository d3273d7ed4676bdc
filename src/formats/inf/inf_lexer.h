#pragma once

// The text layer of driver INF files, shared by every reader of them: the
// bounded decoding, lines, comments, sections, fields and [Strings]
// substitution. It knows nothing of what the sections mean; each refusal is
// one short fixed phrase that the callers put inside their own sentence.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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

// What a reader asks of the decoding, its own limit and words; the defaults are
// the catalog reader's.
struct InfDecoding {
  std::size_t max_bytes = kMaxInfBytes;
  // Empty input or more than max_bytes.
  std::string_view size = kInfSizeText;
  std::string_view truncated_utf16 = kInfTruncatedUtf16Text;
  std::string_view invalid_utf16 = kInfInvalidUtf16Text;
  // A NUL in the bytes of UTF-8 text, refused before anything else is judged;
  // empty for a reader that refuses it among the control characters.
  std::string_view nul = kInfNulText;
  // Bytes outside UTF-8 (outside dropped comment lines).
  std::string_view encoding = kInfEncodingText;
  // Bytes outside UTF-8 tolerated in comment lines, which are then dropped:
  // vendors write comments in other code pages. A strict reader refuses them.
  bool drop_undecodable_comment_lines = true;
  // A control character other than tab, line feed and carriage return, or one
  // of U+007F to U+009F, in the decoded text; empty to read them as text.
  std::string_view control_characters{};
};

// UTF-16LE with its mark, or UTF-8 (with or without mark).
Result<std::string> decode_inf_text(std::string_view bytes, const InfDecoding& decoding = {});

// The limits of the physical lines and their refusals; the defaults are the catalog reader's.
struct InfLineLimits {
  std::string_view count = kInfLineCountText;
  std::string_view length = kInfLineLengthText;
  std::size_t max_lines = kMaxInfLines;
  std::size_t max_line_bytes = kMaxInfLineBytes;
};
inline constexpr InfLineLimits kInfReaderLineLimits{};

// Calls `line` with each line of decoded text after checking the line count and length.
template <class LineFunction>
Result<void> for_each_inf_line(std::string_view text, LineFunction&& line,
                               const InfLineLimits& limits = kInfReaderLineLimits);

// The same, asking `checkpoint` (a reader's time budget) before every
// `stride`-th line from the first, ahead of that line's checks.
template <class LineFunction, class Checkpoint>
Result<void> for_each_inf_line(std::string_view text, LineFunction&& line, const InfLineLimits& limits,
                               Checkpoint&& checkpoint, std::size_t stride);

// The line up to its first semicolon outside double quotes, trimmed; a quote
// left open is refused with `quoting`, or with `quoting` empty read as text to
// the end of the line.
Result<std::string_view> strip_inf_comment(std::string_view line, std::string_view quoting = kInfQuotingText);

// Calls `field` with each comma-separated field of a value (commas inside double
// quotes separate nothing), untrimmed and as written. A quote left open is
// refused with `unbalanced` before the last field is read.
template <class FieldFunction>
Result<void> for_each_inf_field(std::string_view value, FieldFunction&& field, std::string_view unbalanced);

// Comma-separated fields, each trimmed and without its surrounding double quotes.
Result<std::vector<std::string>> split_inf_fields(std::string_view value);

Result<InfSections> parse_inf_sections(std::string_view text);

// What the metadata lookups make of a section's keyless entries.
struct InfLookup {
  // A metadata section that also holds a line without an equals sign is
  // refused; a reader whose table keeps no such lines reads an empty key as one
  // more key.
  bool refuse_keyless_entries = true;
};

// The single value of `key` in the metadata section "version" or "strings".
Result<std::string> lookup_inf_field(const InfSections& sections, std::string_view section, std::string_view key,
                                     const InfLookup& lookup = {});

// A whole-value %token% replaced from [Strings]; otherwise the value without its surrounding quotes.
Result<std::string> substitute_inf_string(const InfSections& sections, std::string_view value,
                                          const InfLookup& lookup = {});

// The value with every double quote at either end removed.
std::string_view trim_inf_quotes(std::string_view value);

template <class LineFunction, class Checkpoint>
Result<void> for_each_inf_line(std::string_view text, LineFunction&& line, const InfLineLimits& limits,
                               Checkpoint&& checkpoint, std::size_t stride) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view current = text.substr(start, end - start);
    if (end < text.size() && current.ends_with('\r')) current.remove_suffix(1);
    start = end + 1;
    if (count % stride == 0) {
      if (auto in_time = checkpoint(); !in_time) return in_time;
    }
    if (++count > limits.max_lines) return fail(limits.count);
    if (current.size() > limits.max_line_bytes) return fail(limits.length);
    if (auto handled = line(current); !handled) return handled;
  }
  return {};
}

template <class LineFunction>
Result<void> for_each_inf_line(std::string_view text, LineFunction&& line, const InfLineLimits& limits) {
  return for_each_inf_line(
      text, std::forward<LineFunction>(line), limits, [] { return Result<void>{}; }, 1);
}

template <class FieldFunction>
Result<void> for_each_inf_field(std::string_view value, FieldFunction&& field, std::string_view unbalanced) {
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == '"') {
      quoted = !quoted;
    } else if (value[at] == ',' && !quoted) {
      if (auto taken = field(value.substr(start, at - start)); !taken) return taken;
      start = at + 1;
    }
  }
  // A last field still inside quotes has no end of its own to be read at.
  if (quoted) return fail(unbalanced);
  return field(value.substr(start));
}

}  // namespace quillet::formats::inf
