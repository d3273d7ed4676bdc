/*
 * Decodes a whole UTF-16 name to UTF-8 first, then walks its scalar values to filter and count
 * them, so that a limit cannot split a character.
 */
#include "windows_services/diagnostic_labels.h"

#include "base/utf16.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace quillet::windows_services {
namespace {

bool is_dropped_from_label(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F) ||
         (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069);
}

// The next scalar value of valid UTF-8 text, moving `at` past it.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte alone gives the length, and the following bytes are read without a bounds check,
  // so the text must be valid UTF-8.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The mask strips the length bits: for E2 82 AC it leaves 2, and the loop builds 0x20AC.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  at += length;
  return value;
}

}  // namespace

std::string clean_device_label(std::u16string_view units, std::size_t max_characters) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  const auto decoded = base::decode_utf16le(bytes);
  if (!decoded) return {};
  std::string kept;
  std::size_t characters = 0;
  // Dropped characters do not use up the limit, but white space trimmed afterwards does.
  for (std::size_t at = 0; at < decoded->size() && characters < max_characters;) {
    const char32_t code_point = next_scalar(*decoded, at);
    if (is_dropped_from_label(code_point)) continue;
    base::append_utf8(kept, code_point);
    ++characters;
  }
  return std::string(base::trim_white_space(kept));
}

}  // namespace quillet::windows_services
