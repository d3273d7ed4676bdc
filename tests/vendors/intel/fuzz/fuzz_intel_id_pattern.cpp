// Feeds arbitrary bytes to the matcher of Intel's device-ID patterns: the
// first line is the pattern, the rest the device ID. On short inputs the
// answer must equal that of the plain definition, in which each
// "*" stands for a run of hexadecimal digits; on long ones the matcher must
// still return, whatever the number of stars.

#include <array>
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

// The definition itself, remembered per position pair so that a pattern of
// many stars cannot make the check exponential; both texts are short.
bool reference_match(std::string_view pattern, std::string_view subject) {
  // 0: not worked out yet, 1: no match, 2: match.
  std::array<std::array<std::int8_t, kMaxReferenceBytes + 1>, kMaxReferenceBytes + 1> memo{};
  auto match = [&](auto& self, std::size_t i, std::size_t j) -> bool {
    if (memo[i][j] != 0) return memo[i][j] == 2;
    bool result = false;
    if (i == pattern.size()) {
      result = j == subject.size();
    } else if (pattern[i] != '*') {
      result = j < subject.size() && subject[j] == pattern[i] && self(self, i + 1, j + 1);
    } else {
      for (std::size_t k = j; k <= subject.size() && !result; ++k) {
        if (k > j && !is_hex(subject[k - 1])) break;
        result = self(self, i + 1, k);
      }
    }
    memo[i][j] = result ? 2 : 1;
    return result;
  };
  return match(match, 0, 0);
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
