#include "native_devices/wide_text.h"

#include <algorithm>
#include <cstring>

#include "base/utf16.h"
#include "base/utf8.h"

namespace quillet::hardware_queries {

std::expected<std::string, WideTextFault> read_wide_field(std::span<const char16_t> field) {
  const auto end = std::find(field.begin(), field.end(), u'\0');
  if (end == field.end()) {
    return std::unexpected(WideTextFault::Unterminated);
  }
  std::string bytes;
  for (auto unit = field.begin(); unit != end; ++unit) {
    bytes.push_back(static_cast<char>(*unit & 0xFF));
    bytes.push_back(static_cast<char>(*unit >> 8));
  }
  auto text = base::decode_utf16le(bytes);
  if (!text) {
    return std::unexpected(WideTextFault::Invalid);
  }
  return std::move(*text);
}

std::vector<char16_t> wide_units(std::span<const std::byte> bytes) {
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t at = 0; at < units.size(); ++at) {
    units[at] = static_cast<char16_t>(std::to_integer<unsigned>(bytes[2 * at]) |
                                      (std::to_integer<unsigned>(bytes[2 * at + 1]) << 8));
  }
  return units;
}

std::expected<std::u16string, WideTextFault> to_wide(std::string_view text) {
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(WideTextFault::Invalid);
  }
  const std::string bytes = base::encode_utf16le(text);
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t at = 0; at < units.size(); ++at) {
    units[at] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * at]) |
                                      (static_cast<unsigned char>(bytes[2 * at + 1]) << 8));
  }
  return units;
}

}  // namespace quillet::hardware_queries
