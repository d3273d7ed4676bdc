/*
 * Filters names by size, control characters, blankness and a few placeholder wordings, and
 * compares two names word by word once both have passed. Because the comparison runs the same
 * filter, tightening it also turns more comparisons into Invalid. Placeholders are matched by
 * words, so spacing and ASCII letter case make no difference.
 */
#include "candidates/provider_words.h"

#include <array>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace quillet::candidates {

namespace {

constexpr std::array<std::string_view, 3> kOneWordPlaceholders{"n/a", "unknown", "(unknown)"};

bool is_placeholder(std::string_view text) {
  std::size_t position = 0;
  const std::string_view first = base::next_word(text, position);
  const std::string_view second = base::next_word(text, position);
  // Blank text also lands here with an empty first word, which equals no placeholder.
  if (second.empty()) {
    for (const std::string_view placeholder : kOneWordPlaceholders) {
      if (base::equal_ignore_ascii_case(first, placeholder)) return true;
    }
    return false;
  }
  // A third word makes it a name again: "Not Available" is a placeholder, "Not Available Inc" is
  // not.
  return base::next_word(text, position).empty() && base::equal_ignore_ascii_case(first, "not") &&
         base::equal_ignore_ascii_case(second, "available");
}

}  // namespace

std::optional<std::string_view> validate_display_text(std::string_view text) {
  if (text.size() > kMaxDisplayTextBytes || base::has_control_character(text)) return std::nullopt;
  if (base::trim_white_space(text).empty() || is_placeholder(text)) return std::nullopt;
  return text;
}

WordsComparison words_equal_ignore_case(const std::optional<std::string>& first, std::string_view second) {
  if (!first || !validate_display_text(*first) || !validate_display_text(second)) return WordsComparison::Invalid;
  return base::words_equal_ignore_ascii_case(*first, second) ? WordsComparison::Equal : WordsComparison::Different;
}

}  // namespace quillet::candidates
