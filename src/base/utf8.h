#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each ill-formed sequence (each maximal part of one that could
// still have begun a character) replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 bytes of one Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// A C0 control, DEL, or a C1 control (U+0080 to U+009F) in UTF-8 text.
bool has_control_character(std::string_view text);
// The same, but tab, line feed and carriage return are allowed: the layout of
// licence texts shown to the user.
bool has_control_character_except_layout(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

// Number of UTF-16 code units of valid UTF-8 text: two for each scalar value
// beyond the basic plane, one for every other.
std::size_t count_utf16_units(std::string_view text);

// The longest prefix holding at most `max_scalars` Unicode scalar values of valid UTF-8 text.
std::string_view cut_at_scalar_values(std::string_view text, std::size_t max_scalars);

// The longest prefix of valid UTF-8 text that fits in `max_bytes` without splitting a character.
std::string_view cut_at_byte_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace quillet::base
