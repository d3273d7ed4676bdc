/*
 * Reads Content-Length strictly: a missing, repeated, empty, signed or overflowing value yields
 * nothing instead of a guess.
 */
#include "downloads/response_head.h"

#include <limits>
#include <string_view>
#include <vector>

namespace quillet::downloads {

std::optional<std::uint64_t> announced_length(const platform::HttpsResponseHead& head) {
  const std::vector<std::string_view> values = head.values("Content-Length");
  if (values.size() != 1 || values[0].empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : values[0]) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying: after 1844674407370955161 a digit 5 still fits, a 6 does not.
    if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

}  // namespace quillet::downloads
