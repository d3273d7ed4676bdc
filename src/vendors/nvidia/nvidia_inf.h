#pragma once

// NVIDIA's reading of the display-driver INF files of a driver package: the
// shared INF text layer (decoding, physical lines, comments and fields) under
// NVIDIA's stricter options, bounds and words, and on it the logical lines,
// sections and the small value readers the target checks rest on. Anything it
// does not fully understand is refused with one fixed sentence, and every size
// and count is bounded. One inspection runs under one budget, tested at fixed
// points so a pathological file is stopped in time.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace quillet::vendors::nvidia {

inline constexpr std::size_t kMaxNvidiaInfBytes = 16'777'216;
inline constexpr std::size_t kMaxNvidiaInfLineBytes = 32'768;
inline constexpr std::size_t kMaxNvidiaInfLines = 262'144;
inline constexpr std::size_t kMaxNvidiaInfSections = 16'384;
inline constexpr std::size_t kMaxNvidiaInfNameBytes = 255;
inline constexpr std::size_t kMaxNvidiaInfFields = 64;
inline constexpr std::size_t kMaxNvidiaInfIdentityBytes = 512;
// The budget is tested before every this many physical lines.
inline constexpr std::size_t kNvidiaInfBudgetLineStride = 256;
inline constexpr std::chrono::seconds kNvidiaInfInspectionLimit{180};

// The cancellation flag (optional, only read) and the deadline of one
// inspection, carried unchanged through every step of it.
struct InfInspectionBudget {
  const std::atomic<bool>* cancel = nullptr;
  base::MonotonicClock* clock = nullptr;
  std::chrono::nanoseconds deadline{};

  // A budget whose deadline is kNvidiaInfInspectionLimit from now; the clock
  // and the flag must outlive it.
  static InfInspectionBudget start(base::MonotonicClock& clock, const std::atomic<bool>* cancel);
};

// Section names in lower case, ordered by their bytes, each with its logical
// lines in file order.
using NvidiaInfSections = std::map<std::string, std::vector<std::string>, std::less<>>;

struct InfAssignment {
  std::string_view key;
  std::string_view value;
};

// Section names, string tokens and section references: 1 to 255 ASCII letters,
// digits, '-', '.' and '_'.
bool is_nvidia_inf_name_character(char c);
bool is_nvidia_inf_name(std::string_view text);

// The text of INF bytes: UTF-16LE after FF FE, otherwise UTF-8 with an optional
// mark, limited to tab, line feed, carriage return and printable characters.
Result<std::string> decode_nvidia_inf_text(std::string_view bytes);

// The sections of decoded text; takes the text and drops it when done.
Result<NvidiaInfSections> parse_nvidia_inf_sections(std::string text, const InfInspectionBudget& budget);
Result<NvidiaInfSections> split_nvidia_inf_sections(std::string_view text, const InfInspectionBudget& budget);

// The line before its first semicolon outside double quotes, trimmed.
Result<std::string_view> strip_inf_comment(std::string_view line);

// The trimmed key and value around the first '=' of a comment-stripped line.
Result<InfAssignment> split_inf_assignment(std::string_view line);

// The raw value of the one `key` (ASCII case ignored) of section `section`
// (lower case); none when the section or the key is absent.
Result<std::optional<std::string_view>> find_inf_directive(const NvidiaInfSections& sections, std::string_view section,
                                                           std::string_view key);

// The raw value of `key` in [Version]; its absence is a refusal naming it.
Result<std::string_view> require_version_directive(const NvidiaInfSections& sections, std::string_view key);

// The comma-separated fields of a value, each read as a field value.
Result<std::vector<std::string>> split_inf_fields(std::string_view value);

// One field: trimmed, unquoted when wholly quoted (a doubled quote standing for one).
Result<std::string> parse_inf_field_value(std::string_view text);

// An identity text: a field value, or the [Strings] value of a whole-value
// %token%, which every locale's strings section must agree on.
Result<std::string> resolve_inf_identity_string(const NvidiaInfSections& sections, std::string_view field_text);

// Refuses once the flag is set or the deadline has come.
Result<void> check_inf_inspection_budget(const InfInspectionBudget& budget);

}  // namespace quillet::vendors::nvidia
