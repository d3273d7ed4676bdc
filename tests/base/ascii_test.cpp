/*
 * Pins down byte-wise ASCII helpers for case folding, trimming and hex checks, both of one
 * character and of text with a stated length. Inputs sit at the edges of the accepted ranges, so a
 * bound that is off by one fails a row. The hex tables run each row through the any-case and the
 * lower-case check, which keeps the two in step.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  // É (C3 89) and é (C3 A9) differ in one byte that ASCII folding must leave alone.
  EXPECT_EQ(ascii_upper("pci\\ven_10ec&dev_8125 \xc3\xa9"), "PCI\\VEN_10EC&DEV_8125 \xc3\xa9");
  EXPECT_EQ(ascii_lower("PCI\\VEN_10EC[@]"), "pci\\ven_10ec[@]");
  EXPECT_TRUE(equal_ignore_ascii_case("Realtek", "REALTEK"));
  EXPECT_FALSE(equal_ignore_ascii_case("\xc3\x89", "\xc3\xa9"));
  EXPECT_FALSE(equal_ignore_ascii_case("abc", "abcd"));
  // '@' is 0x40 and '`' is 0x60, apart by the same 0x20 bit as the two cases of a letter, so a
  // comparison that merely masks that bit would call them equal.
  EXPECT_FALSE(equal_ignore_ascii_case("@", "`"));  // neighbours of the letter ranges
}

TEST(Ascii, TrimsAsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_ascii_white_space(" \t Net \r\n"), "Net");
  EXPECT_EQ(trim_ascii_white_space(" \v\f "), "");
  EXPECT_EQ(trim_ascii_white_space("a b"), "a b");
  EXPECT_EQ(trim_ascii_white_space("\xc2\xa0x"), "\xc2\xa0x");  // no-break space is not ASCII
}

TEST(Ascii, ClassifiesHexDigitsByCase) {
  struct Row {
    char c;
    bool any_case;
    bool lower;
  };
  // Each range's ends and the bytes just outside them.
  constexpr Row kRows[] = {
      {'0', true, true},   {'9', true, true},   {'a', true, true},    {'f', true, true},      {'A', true, false},
      {'F', true, false},  {'/', false, false}, {':', false, false},  {'`', false, false},    {'g', false, false},
      {'@', false, false}, {'G', false, false}, {'\0', false, false}, {'\xe1', false, false},
  };
  // '\xe1' is 'a' with the top bit set and is negative where char is signed, so it catches a check
  // that drops that bit.
  for (const Row& row : kRows) {
    EXPECT_EQ(is_ascii_hex_digit(row.c), row.any_case) << static_cast<int>(row.c);
    EXPECT_EQ(is_lower_hex_digit(row.c), row.lower) << static_cast<int>(row.c);
  }
  // Compiles only while both checks stay usable in constant expressions.
  static_assert(is_ascii_hex_digit('B') && !is_lower_hex_digit('B'));
}

TEST(Ascii, ChecksHexTextOfAnExactLength) {
  struct Row {
    std::string_view text;
    // Counts characters and must match exactly. Empty text passes for length 0, so a caller that
    // needs digits must ask for a nonzero length.
    std::size_t length;
    bool any_case;
    bool lower;
  };
  const Row kRows[] = {
      {"0123456789abcdef", 16, true, true},
      {"0123456789ABCDEF", 16, true, false},
      {"00aA", 4, true, false},
      {"00aa", 3, false, false},
      {"00aa", 5, false, false},
      {"00ag", 4, false, false},
      {"00 a", 4, false, false},
      {"", 0, true, true},
      {"", 1, false, false},
  };
  for (const Row& row : kRows) {
    EXPECT_EQ(is_hex_any_case(row.text, row.length), row.any_case) << row.text << " / " << row.length;
    EXPECT_EQ(is_lower_hex(row.text, row.length), row.lower) << row.text << " / " << row.length;
  }
}

}  // namespace
}  // namespace quillet::base
