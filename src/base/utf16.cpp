/*
 * Converts between UTF-8 and UTF-16, the latter as units or as little-endian bytes. One decoder
 * reads a single UTF-8 character and tells how many bytes it took; the encoder and the UTF-8
 * repair loop both advance by that length, so ill-formed input costs a replacement character and
 * not a failure. The way back from UTF-16 is strict and fails on units it cannot pair. The byte
 * forms only pack or unpack units around the unit forms.
 */
#include "base/utf16.h"

#include <cstdint>

#include "base/utf8.h"

namespace quillet::base {

namespace {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  // Bytes consumed; an invalid sequence consumes its longest valid-looking
  // start (at least one byte), so one U+FFFD stands for it.
  std::size_t length;
};

// Needs `at` inside the text. The lead byte fixes how many continuation bytes must follow and
// which values the first of them may have.
Decoded decode_one(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t needed = 0;
  char32_t value = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would spell
    // a surrogate.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {kReplacement, 1};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i) {
    if (at + length >= text.size()) {
      return {kReplacement, length};
    }
    const std::uint8_t next = byte(at + length);
    if (next < low || next > high) {
      // The byte that does not fit is left unconsumed and decoded next on its own: E2 82 41 gives
      // one U+FFFD, then "A".
      return {kReplacement, length};
    }
    // The narrowed range holds for the first continuation byte alone.
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
    ++length;
  }
  return {value, length};
}

constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kHighSurrogateLast = 0xDBFF;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kLowSurrogateLast = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;

bool is_low_surrogate(char16_t unit) { return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast; }

}  // namespace

std::u16string encode_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: each unit comes from at least one byte, and a surrogate pair from four.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded decoded = decode_one(utf8, at);
    at += decoded.length;
    if (decoded.code_point >= kFirstSupplementary) {
      // U+1F600 leaves the offset F600: its upper bits give D83D and its low ten bits DE00.
      const char32_t offset = decoded.code_point - kFirstSupplementary;
      out.push_back(static_cast<char16_t>(kHighSurrogateFirst | (offset >> 10)));
      out.push_back(static_cast<char16_t>(kLowSurrogateFirst | (offset & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(decoded.code_point));
    }
  }
  return out;
}

Result<std::string> decode_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t at = 0; at < units.size(); ++at) {
    const char16_t first = units[at];
    // A properly paired low surrogate is consumed together with its high one below, so one met
    // here has no partner.
    if (is_low_surrogate(first)) {
      return fail("The UTF-16 text has an unpaired surrogate.");
    }
    if (first >= kHighSurrogateFirst && first <= kHighSurrogateLast) {
      if (at + 1 == units.size() || !is_low_surrogate(units[at + 1])) {
        return fail("The UTF-16 text has an unpaired surrogate.");
      }
      ++at;
      append_utf8(out, kFirstSupplementary + ((static_cast<char32_t>(first - kHighSurrogateFirst) << 10) |
                                              (units[at] - kLowSurrogateFirst)));
    } else {
      append_utf8(out, first);
    }
  }
  return out;
}

std::string encode_utf16le(std::string_view utf8) {
  const std::u16string units = encode_utf16(utf8);
  std::string out;
  out.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    // Low byte first, whatever the byte order of the machine.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

Result<std::string> decode_utf16le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) {
    return fail("The UTF-16 text has an odd number of bytes.");
  }
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t at = 0; at < units.size(); ++at) {
    units[at] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * at]) |
                                      (static_cast<std::uint8_t>(bytes[2 * at + 1]) << 8));
  }
  return decode_utf16(units);
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded decoded = decode_one(bytes, at);
    at += decoded.length;
    append_utf8(out, decoded.code_point);
  }
  return out;
}

}  // namespace quillet::base
