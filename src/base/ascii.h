#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::base {

// Identifiers, hardware IDs and words from Windows are compared with only the
// ASCII letters folded; every other byte, UTF-8 included, must match exactly.

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Same byte length and the same bytes once A-Z are taken as a-z.
bool equal_ignore_ascii_case(std::string_view left, std::string_view right);

// Digests are compared as text, so the records keep one lower-case spelling;
// identifiers that Windows or a publisher writes may use either case.
constexpr bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
constexpr bool is_ascii_hex_digit(char c) { return is_lower_hex_digit(c) || (c >= 'A' && c <= 'F'); }

// Exactly `length` characters, each a hexadecimal digit of the named case.
bool is_lower_hex(std::string_view text, std::size_t length);
bool is_hex_any_case(std::string_view text, std::size_t length);

// Removes spaces, tabs, line feeds, vertical tabs, form feeds and carriage returns at both ends.
std::string_view trim_ascii_white_space(std::string_view text);

}  // namespace quillet::base
