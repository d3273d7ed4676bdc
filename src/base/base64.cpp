/*
 * Converts between bytes and base64 text in groups of three bytes and four characters, each
 * passing through one 24-bit number. The encoder splits that number into 6-bit indexes into the
 * alphabet; the decoder maps characters back through a table built from the same alphabet at
 * compile time. The first bad character or group fails the whole decoding, and no partial bytes
 * are returned.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace quillet::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;
constexpr char kInvalidText[] = "The text is not valid base64.";

constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecodeTable = make_decode_table();

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    text += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over: 0x4D gives the indexes 19 and 16, hence "TQ==".
  if (rest == 1) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    text += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (rest == 2) {
    const std::uint32_t n =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    text += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return text;
}

Result<std::string> decode_base64(std::string_view text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return fail(kInvalidText);
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    // Padding counts only at the end of the last group; an '=' elsewhere, as in "TQ=A", fails the
    // table lookup.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      const std::int8_t value = kDecodeTable[static_cast<unsigned char>(text[i + j])];
      if (value == kInvalid) return fail(kInvalidText);
      n |= static_cast<std::uint32_t>(value) << (18 - 6 * j);
    }
    // Bits that the padding leaves unused must be zero, or two texts would decode alike.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) return fail(kInvalidText);
    // Two padding characters leave one byte, one leaves two.
    bytes.push_back(static_cast<char>(n >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(n & 0xFF));
  }
  return bytes;
}

}  // namespace quillet::base
