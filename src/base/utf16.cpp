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
      return {kReplacement, length};
    }
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
    ++length;
  }
  return {value, length};
}

void append_unit(std::string& out, std::uint16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string encode_utf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded decoded = decode_one(utf8, at);
    at += decoded.length;
    if (decoded.code_point >= 0x10000) {
      const char32_t offset = decoded.code_point - 0x10000;
      append_unit(out, static_cast<std::uint16_t>(0xD800 | (offset >> 10)));
      append_unit(out, static_cast<std::uint16_t>(0xDC00 | (offset & 0x3FF)));
    } else {
      append_unit(out, static_cast<std::uint16_t>(decoded.code_point));
    }
  }
  return out;
}

Result<std::string> decode_utf16le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) {
    return fail("The UTF-16 text has an odd number of bytes.");
  }
  const auto unit = [&](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                      (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    const std::uint16_t first = unit(at);
    if (first >= 0xDC00 && first <= 0xDFFF) {
      return fail("The UTF-16 text has an unpaired surrogate.");
    }
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (at + 2 >= bytes.size() || unit(at + 2) < 0xDC00 || unit(at + 2) > 0xDFFF) {
        return fail("The UTF-16 text has an unpaired surrogate.");
      }
      at += 2;
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(first - 0xD800) << 10) | (unit(at) - 0xDC00)));
    } else {
      append_utf8(out, first);
    }
  }
  return out;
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
