#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::base {

// Standard alphabet with padding.
std::string encode_base64(std::string_view bytes);

// Strict: standard alphabet only, padded to a multiple of four characters, no
// whitespace, and unused trailing bits zero, so each value has exactly one text.
Result<std::string> decode_base64(std::string_view text);

}  // namespace quillet::base
