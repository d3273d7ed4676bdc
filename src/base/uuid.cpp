#include "base/uuid.h"

#include <openssl/rand.h>

#include "base/ascii.h"

namespace quillet::base {
namespace {

constexpr std::size_t kCanonicalLength = 36;
constexpr char kHexDigits[] = "0123456789abcdef";

bool is_hyphen_position(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

}  // namespace

Result<std::string> RandomUuidSource::next_v4() {
  UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("The system's random source did not answer.");
  }
  return format_v4_uuid(bytes);
}

std::string format_v4_uuid(UuidBytes bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  text.reserve(kCanonicalLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return text;
}

bool has_canonical_uuid_form(std::string_view text) {
  if (text.size() != kCanonicalLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_hyphen_position(i) ? text[i] != '-' : !is_lower_hex_digit(text[i])) return false;
  }
  return true;
}

bool parse_v4_uuid(std::string_view text) {
  if (!has_canonical_uuid_form(text)) return false;
  const char version = text[14];
  const char variant = text[19];
  return version == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

UuidSource& system_uuid_source() {
  static RandomUuidSource source;
  return source;
}

}  // namespace quillet::base
