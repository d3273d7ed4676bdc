/*
 * Decodes UTF-8 one character at a time and uses that to trim text, split it into words and
 * compare word by word. The helpers work on byte offsets: a length of 0 from
 * `white_space_length_at` means that the offset starts no white space, whether the character is
 * ordinary or malformed. Nothing is copied, so the returned views point into the caller's text and
 * must not outlive it.
 */
#include "base/white_space.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/ascii.h"

namespace quillet::base {
namespace {

struct DecodedCharacter {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// The character starting at `at`, or none for a malformed sequence.
std::optional<DecodedCharacter> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return DecodedCharacter{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // `at` must be inside the text, or this subtraction would wrap. A sequence cut off by the end of
  // the text counts as malformed.
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C2 A0 starts as 0x02 and becomes (0x02 << 6) | 0x20 =
    // 0xA0, the no-break space.
    value = (value << 6) | (next & 0x3F);
  }
  return DecodedCharacter{value, length};
}

// The length of the white-space character at `at`, or 0 when there is none.
std::size_t white_space_length_at(std::string_view text, std::size_t at) {
  const auto decoded = decode_at(text, at);
  return decoded && is_white_space(decoded->code_point) ? decoded->length : 0;
}

}  // namespace

bool is_white_space(char32_t code_point) {
  constexpr std::array<char32_t, 9> kSingles{0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return (code_point >= 0x09 && code_point <= 0x0D) || (code_point >= 0x2000 && code_point <= 0x200A) ||
         std::find(kSingles.begin(), kSingles.end(), code_point) != kSingles.end();
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = white_space_length_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to find where the last character starts. For "a" followed
    // by C2 A0, `end` goes from 3 to 1.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = white_space_length_at(text, start);
    // A character that stops short of `end` has stray continuation bytes after it, so trimming
    // ends there.
    if (length == 0 || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view next_word(std::string_view text, std::size_t& position) {
  while (position < text.size()) {
    const std::size_t length = white_space_length_at(text, position);
    if (length == 0) break;
    position += length;
  }
  const std::size_t begin = position;
  while (position < text.size() && white_space_length_at(text, position) == 0) {
    const auto decoded = decode_at(text, position);
    // A malformed byte belongs to the word and moves the position by one, so the loop always ends.
    position += decoded ? decoded->length : 1;
  }
  return text.substr(begin, position - begin);
}

bool words_equal_ignore_ascii_case(std::string_view left, std::string_view right) {
  std::size_t left_position = 0;
  std::size_t right_position = 0;
  while (true) {
    const std::string_view left_word = next_word(left, left_position);
    const std::string_view right_word = next_word(right, right_position);
    // Both sides must run out in the same round; "amd inc" against "AMD" ends here as unequal.
    if (left_word.empty() || right_word.empty()) return left_word.empty() && right_word.empty();
    if (!equal_ignore_ascii_case(left_word, right_word)) return false;
  }
}

}  // namespace quillet::base
