#pragma once

// Whether a name from an outside source (a driver provider, a manufacturer, a
// device class) is usable as a display text, and whether two such names name
// the same party. Every area that shows or compares these names uses these two,
// so a placeholder such as "N/A" is never shown or matched anywhere.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::candidates {

inline constexpr std::size_t kMaxDisplayTextBytes = 512;

// Different and Invalid steer opposite decisions: Invalid means the comparison
// is left out, never that the names differ.
enum class WordsComparison { Equal, Different, Invalid };

// The text itself, untrimmed, when it has a word, no control character, at most
// 512 bytes and is not a placeholder; nothing otherwise.
std::optional<std::string_view> validate_display_text(std::string_view text);

// Equal when both are display texts with the same words, ASCII letters folded.
WordsComparison words_equal_ignore_case(const std::optional<std::string>& first, std::string_view second);

}  // namespace quillet::candidates
