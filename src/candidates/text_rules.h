#pragma once

// Text tests shared by the evaluation rules.

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace quillet::candidates {

using base::ascii_lower;
using base::ascii_upper;
using base::equal_ignore_ascii_case;

using base::has_control_character;

using base::trim_white_space;

// One or more ASCII digits and nothing else.
bool is_ascii_digits(std::string_view text);

}  // namespace quillet::candidates
