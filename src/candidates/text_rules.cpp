/*
 * Checks for ASCII digits independently of the locale; signs, spaces and empty text fail.
 */
#include "candidates/text_rules.h"

#include <algorithm>

namespace quillet::candidates {

bool is_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace quillet::candidates
