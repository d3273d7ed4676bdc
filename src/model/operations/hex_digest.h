#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quillet::model {

inline constexpr std::size_t kSha256HexLength = 64;

// Exactly 64 characters of 0-9 and a-f: the only spelling of a digest that the
// records compare, so one digest never has two texts.
inline bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == kSha256HexLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace quillet::model
