/*
 * Converts text between the UTF-16 that Windows uses and UTF-8, answering a fault instead of
 * repaired text. Raw property bytes become units in wide_units, which read_wide_field can then cut
 * at the NUL and decode; to_wide goes the other way.
 */
#include "native_devices/wide_text.h"

#include <algorithm>
#include <cstring>

#include "base/utf16.h"
#include "base/utf8.h"

namespace quillet::native_devices {

std::expected<std::string, WideTextFault> read_wide_field(std::span<const char16_t> field) {
  const auto end = std::find(field.begin(), field.end(), u'\0');
  // An empty field ends here too, as it holds no NUL.
  if (end == field.end()) {
    return std::unexpected(WideTextFault::Unterminated);
  }
  auto text = base::decode_utf16(std::u16string_view(field.data(), static_cast<std::size_t>(end - field.begin())));
  if (!text) {
    return std::unexpected(WideTextFault::Invalid);
  }
  return std::move(*text);
}

std::vector<char16_t> wide_units(std::span<const std::byte> bytes) {
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t at = 0; at < units.size(); ++at) {
    // Built byte by byte, so the input needs no alignment: 0x41 0x00 becomes 0x0041.
    units[at] = static_cast<char16_t>(std::to_integer<unsigned>(bytes[2 * at]) |
                                      (std::to_integer<unsigned>(bytes[2 * at + 1]) << 8));
  }
  return units;
}

std::expected<std::u16string, WideTextFault> to_wide(std::string_view text) {
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(WideTextFault::Invalid);
  }
  return base::encode_utf16(text);
}

}  // namespace quillet::native_devices
