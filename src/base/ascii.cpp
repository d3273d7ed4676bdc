/*
 * Folds, compares, checks and trims text byte by byte; only ASCII letters have case here, whatever
 * the locale.
 */
#include "base/ascii.h"

#include <algorithm>

namespace quillet::base {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_upper(c); });
  return out;
}

bool equal_ignore_ascii_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  // The length is tested first, so the digits are read only when it matches; empty text passes for
  // length 0.
  return text.size() == length && std::ranges::all_of(text, [](char c) { return is_lower_hex_digit(c); });
}

bool is_hex_any_case(std::string_view text, std::size_t length) {
  return text.size() == length && std::ranges::all_of(text, [](char c) { return is_ascii_hex_digit(c); });
}

std::string_view trim_ascii_white_space(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  // Empty text, or text of white space alone, gives an empty view.
  if (first == std::string_view::npos) return {};
  // For " ab " first is 1 and the last kept index is 2, so 2 - 1 + 1 = 2 characters remain.
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace quillet::base
