/*
 * Checks trimming, word splitting and loose comparison of UTF-8 text. White space here includes
 * Unicode spaces, while case folding stays with ASCII letters. Bytes that do not form a whole
 * character count as ordinary text and are kept.
 */
#include "base/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::base {
namespace {

// U+00A0 no-break space, U+3000 ideographic space, U+2028 line separator,
// U+200B zero-width space (not white space).
constexpr std::string_view kNbsp = "\xc2\xa0";
constexpr std::string_view kIdeographic = "\xe3\x80\x80";
constexpr std::string_view kLineSeparator = "\xe2\x80\xa8";
// Shares its first two bytes with U+2028, so a check that ignores the third byte would take it for
// white space.
constexpr std::string_view kZeroWidth = "\xe2\x80\x8b";

// Joining separate literals also ends each \x escape: written in one literal, "\xa0" followed by
// "AMD" would take the A as a further hex digit.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // The cut rows use the leading bytes of real spaces, c2 of U+00A0 and e3 80 of U+3000, so
  // matching a prefix alone would trim them.
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {" \t\r\n\v\fword \t", "word"},
      {cat({kNbsp, "SoftwareComponent", kIdeographic}), "SoftwareComponent"},
      {cat({kLineSeparator, "a b", kNbsp, kNbsp}), "a b"},
      {cat({kZeroWidth, "a", kZeroWidth}), cat({kZeroWidth, "a", kZeroWidth})},
      {cat({kNbsp, kIdeographic, " "}), ""},
      // A malformed or cut sequence is no white space and stops the trimming.
      {"\xc2 a \xc2", "\xc2 a \xc2"},
      {"\xe3\x80 a", "\xe3\x80 a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(WhiteSpace, ComparesWordsIgnoringAsciiCaseAndSpacing) {
  const struct {
    std::string left;
    std::string right;
    bool equal;
  } cases[] = {
      {" amd ", "AMD", true},
      {cat({"AMD", kNbsp}), "AMD", true},
      {cat({kIdeographic, "Amd", kIdeographic}), "AMD", true},
      {cat({"Advanced", kNbsp, "Micro  Devices"}), "advanced micro\tdevices", true},
      {cat({"AMD", kZeroWidth}), "AMD", false},
      {"AMD Inc", "AMD", false},
      {"AMD", "AMD Inc", false},
      {"\xc3\x89lan", "\xc3\xa9lan", false},
      {"", "AMD", false},
      {cat({kNbsp, " "}), "", true},
  };
  for (const auto& c : cases) {
    // Each pair runs in both orders, since either side may run out of words first.
    EXPECT_EQ(words_equal_ignore_ascii_case(c.left, c.right), c.equal) << c.left << " | " << c.right;
    EXPECT_EQ(words_equal_ignore_ascii_case(c.right, c.left), c.equal) << c.right << " | " << c.left;
  }
}

TEST(WhiteSpace, WordsAreTakenInOrder) {
  const std::string text = cat({kNbsp, "one", kIdeographic, "two\xc2", kLineSeparator});
  std::size_t position = 0;
  std::vector<std::string_view> words;
  // next_word moves position forward, and an empty word marks the end. The stray c2 stays part of
  // "two", and the last call finds only the line separator, leaving position at the text's full 15
  // bytes.
  for (std::string_view word = next_word(text, position); !word.empty(); word = next_word(text, position)) {
    words.push_back(word);
  }
  EXPECT_EQ(words, (std::vector<std::string_view>{"one", "two\xc2"}));
  EXPECT_EQ(position, text.size());
}

}  // namespace
}  // namespace quillet::base
