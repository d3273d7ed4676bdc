#pragma once

// The page decides what a refused command means by its kind, never by its English text: each
// kind crosses the bridge as one stable word beside the text.

#include <string_view>

#include "base/result.h"

namespace quillet::desktop {

// The word of a kind as the page receives it; the words never change once the page relies on them.
std::string_view failure_kind_word(ErrorKind kind);

}  // namespace quillet::desktop
