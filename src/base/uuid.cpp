/*
 * Makes, reads and checks UUIDs, as bytes or as text. A new one starts as random bytes, has its
 * version and variant bits forced and is written in the lower-case hyphenated form. Reading into
 * bytes is lenient about letter case, braces, the URN prefix and absent hyphens, while the two
 * form checks accept only the hyphenated form and return no bytes.
 */
#include "base/uuid.h"

#include <openssl/rand.h>

#include "base/ascii.h"

namespace quillet::base {
namespace {

constexpr std::size_t kCanonicalLength = 36;
constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::size_t kPlainDigits = 32;
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Text positions of the hyphens in the 8-4-4-4-12 grouping.
bool is_hyphen_position(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// 32 hexadecimal digits in either case, hyphens only where the hyphenated form has them.
std::optional<UuidBytes> read_uuid_digits(std::string_view text, bool hyphenated) {
  // The exact length bounds `digit` below, so the byte index cannot pass 15.
  if (text.size() != (hyphenated ? kCanonicalLength : kPlainDigits)) return std::nullopt;
  UuidBytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    // The first digit of a pair fills the high half and the second joins it: "a7" gives A0, then
    // A7.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return bytes;
}

}  // namespace

Result<std::string> RandomUuidSource::next_v4() {
  UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("The system's random source did not answer.");
  }
  return format_v4_uuid(bytes);
}

std::string format_v4_uuid(UuidBytes bytes) {
  // The high half of byte 6 becomes text position 14, and the top of byte 8 position 19, the two
  // places parse_v4_uuid looks at.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return format_uuid(bytes);
}

std::optional<UuidBytes> parse_uuid_text(std::string_view text) {
  // The accepted forms have different lengths (38, 45, 32 and 36), so at most one of these
  // branches can fit a text.
  if (text.size() == kCanonicalLength + 2 && text.front() == '{' && text.back() == '}') {
    return read_uuid_digits(text.substr(1, kCanonicalLength), true);
  }
  if (text.size() == kUrnPrefix.size() + kCanonicalLength &&
      equal_ignore_ascii_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
    return read_uuid_digits(text.substr(kUrnPrefix.size()), true);
  }
  if (text.size() == kPlainDigits) return read_uuid_digits(text, false);
  // Texts of any other length also come here and are refused by the length check.
  return read_uuid_digits(text, true);
}

std::string format_uuid(const UuidBytes& bytes) {
  std::string text;
  text.reserve(kCanonicalLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte indexes, not text positions: four bytes make the first eight digits.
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
  // The form check has proved the text 36 characters long, so both positions exist.
  const char version = text[14];
  const char variant = text[19];
  return version == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

UuidSource& system_uuid_source() {
  static RandomUuidSource source;
  return source;
}

}  // namespace quillet::base
