#pragma once

// Text tests shared by the evaluation rules.

#include <string>
#include <string_view>

#include "base/utf8.h"

#include "base/ascii.h"

namespace quillet::candidates {

using base::ascii_lower;
using base::ascii_upper;
using base::equal_ignore_ascii_case;

using base::has_control_character;

// Removes the Unicode White_Space characters at both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// One or more ASCII digits and nothing else.
bool is_ascii_digits(std::string_view text);

}  // namespace quillet::candidates
