#pragma once

// Texts from Windows and from publishers are trimmed and split into words at
// Unicode white space (the White_Space property), never at the ASCII space
// alone: a provider written "AMD" followed by a no-break space is still AMD.
// Every area that trims or compares such texts uses these, so they agree.

#include <cstddef>
#include <string_view>

namespace quillet::base {

// A code point with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes the white space at both ends of UTF-8 text. A malformed sequence is
// no white space, so trimming stops at it.
std::string_view trim_white_space(std::string_view text);

// The next word of `text` at or after `position`, a run of characters between
// runs of white space, and moves `position` past it; empty when none is left.
std::string_view next_word(std::string_view text, std::size_t& position);

// The same number of words, each equal to its counterpart once A-Z are taken
// as a-z; leading, trailing and repeated white space make no difference.
bool words_equal_ignore_ascii_case(std::string_view left, std::string_view right);

}  // namespace quillet::base
