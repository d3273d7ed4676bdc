/*
 * Checks, repairs, measures and cuts UTF-8 text. Validation and repair both step by the length of
 * the well-formed sequence at each position; where there is none, validation gives up, while
 * repair writes U+FFFD and skips the ill-formed bytes. The counting and cutting functions do not
 * validate: they tell characters apart by their continuation bytes alone, so their results hold
 * only for text already known to be valid.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillet::base {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The eight bytes at `bytes` are all below 0x80.
bool is_ascii_word(const char* bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::uint64_t word = 0;
  // Copied because `bytes` may not be aligned for a 64-bit read. Byte order does not matter, as
  // the mask is the same in every byte.
  std::memcpy(&word, bytes, sizeof word);
  return (word & kHighBits) == 0;
}

// Length of the well-formed sequence at `at`, or 0 when it is malformed.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  const std::size_t left = text.size() - at;
  if (lead < 0x80) return 1;
  // C0 and C1 could begin only overlong forms, so they end at the final 0, as do stray
  // continuation bytes and F5 upwards.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && is_continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The length test must stay first: it stops the evaluation before a byte past the end is read.
    if (left < 3 || !is_continuation(byte(1)) || !is_continuation(byte(2))) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !is_continuation(byte(1)) || !is_continuation(byte(2)) || !is_continuation(byte(3))) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// How many bytes at `at` one replacement character stands for: the lead byte and
// the continuation bytes that still fit the sequence it began, so a cut-off
// character gives one U+FFFD and a stray byte gives its own.
std::size_t ill_formed_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t needed = 0;
  if (lead >= 0xC2 && lead <= 0xDF) needed = 2;
  if (lead >= 0xE0 && lead <= 0xEF) needed = 3;
  if (lead >= 0xF0 && lead <= 0xF4) needed = 4;
  const std::size_t left = text.size() - at;
  // A byte that cannot lead, or a lead that is the last byte of the text, stands alone.
  if (needed == 0 || left < 2) return 1;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  // An encoded surrogate such as ED A0 80 stops here with 1; A0 and 80 are then strays, so it
  // becomes three U+FFFD.
  if (byte(1) < low || byte(1) > high) return 1;
  // With F0 9F 98 before an "A" the length grows to 3 and stops, leaving the "A" to be read as
  // itself.
  std::size_t length = 2;
  while (length < needed && length < left && is_continuation(byte(length))) ++length;
  return length;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  std::string valid;
  // Only a first estimate: one bad byte turns into the three bytes of U+FFFD, so the result can
  // outgrow it.
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at);
    if (length != 0) {
      valid.append(text.substr(at, length));
      at += length;
    } else {
      append_utf8(valid, U'\uFFFD');
      // At least 1, so the loop moves on even when nothing was well formed.
      at += ill_formed_length(text, at);
    }
  }
  return valid;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // Most texts are mostly ASCII, which is valid a whole word at a time.
    if (text.size() - at >= sizeof(std::uint64_t) && is_ascii_word(text.data() + at)) {
      at += sizeof(std::uint64_t);
      continue;
    }
    // Takes the ASCII bytes of a word that also holds others, and those of a tail shorter than
    // eight bytes.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The value picks the number of bytes, and each byte after the first carries six bits: U+20AC
// becomes E2 82 AC. The caller must pass a scalar value, since the range is not checked here.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

namespace {

bool has_control(std::string_view text, bool allow_layout) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool layout = byte == '\t' || byte == '\n' || byte == '\r';
    if ((byte < 0x20 && !(allow_layout && layout)) || byte == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // C2 A0, the no-break space, lies just past this range and is let through.
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

bool has_control_character(std::string_view text) { return has_control(text, false); }

bool has_control_character_except_layout(std::string_view text) { return has_control(text, true); }

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  // Each character has exactly one byte that is not a continuation byte, so C3 A9 counts once.
  for (const char c : text) count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

std::size_t count_utf16_units(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A four-byte sequence begins with 0xF0 to 0xF4 and needs a surrogate pair.
    if (!is_continuation(byte)) count += byte >= 0xF0 ? 2 : 1;
  }
  return count;
}

std::string_view cut_at_scalar_values(std::string_view text, std::size_t max_scalars) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_continuation(static_cast<unsigned char>(text[at]))) continue;
    // Tested on reaching the next lead byte, so the last counted character keeps all its bytes: C3
    // A9 61 with a limit of 1 is cut at 2.
    if (seen == max_scalars) return text.substr(0, at);
    ++seen;
  }
  return text;
}

std::string_view cut_at_byte_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // `end` is the first byte left out. While it continues a character, the cut moves back to that
  // character's lead byte: 61 E2 82 AC with a limit of 3 goes back to 1 and keeps only "a".
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

}  // namespace quillet::base
