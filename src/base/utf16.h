#pragma once

// The text conversions at the edge of Windows: command lines travel as UTF-16LE,
// driver INF files are often UTF-16LE, and what a child writes is not trusted
// to be UTF-8.

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::base {

// UTF-16 units of UTF-8 text; an invalid sequence becomes U+FFFD.
std::u16string encode_utf16(std::string_view utf8);

// UTF-8 text of UTF-16 units; unpaired surrogates are refused.
Result<std::string> decode_utf16(std::u16string_view units);

// UTF-16LE bytes of UTF-8 text; an invalid sequence becomes U+FFFD.
std::string encode_utf16le(std::string_view utf8);

// UTF-8 text of UTF-16LE bytes; odd lengths and unpaired surrogates are refused.
Result<std::string> decode_utf16le(std::string_view bytes);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace quillet::base
