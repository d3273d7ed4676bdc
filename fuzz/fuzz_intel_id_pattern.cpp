// Feeds arbitrary bytes to the matcher of Intel's device-ID patterns: the
// first line is the pattern, the rest the device ID. On short inputs the
// answer must equal that of the plain backtracking definition, in which each
// "*" stands for a run of hexadecimal digits; on long ones the matcher must
// still return, whatever the number of stars.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "vendors/intel/intel_offers.h"

namespace {

constexpr std::size_t kMaxReferenceBytes = 24;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The definition itself: exponential, so only ever run on short inputs.
bool reference_match(std::string_view pattern, std::string_view subject) {
  if (pattern.empty()) return subject.empty();
  if (pattern.front() != '*') {
    return !subject.empty() && subject.front() == pattern.front() &&
           reference_match(pattern.substr(1), subject.substr(1));
  }
  for (std::size_t k = 0; k <= subject.size(); ++k) {
    if (k > 0 && !is_hex(subject[k - 1])) return false;
    if (reference_match(pattern.substr(1), subject.substr(k))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, line_end);
  const std::string_view id = input.substr(line_end + 1);
  const bool matched = quillet::vendors::intel::match_intel_id_patterns(pattern, id);
  if (id.size() > 512 && matched) std::abort();
  if (pattern.size() <= kMaxReferenceBytes && id.size() <= kMaxReferenceBytes &&
      matched != reference_match(pattern, quillet::base::ascii_upper(id))) {
    std::abort();
  }
  return 0;
}
