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
  EXPECT_FALSE(equal_ignore_ascii_case("@", "`"));  // neighbours of the letter ranges
}

TEST(Ascii, TrimsAsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_ascii_white_space(" \t Net \r\n"), "Net");
  EXPECT_EQ(trim_ascii_white_space(" \v\f "), "");
  EXPECT_EQ(trim_ascii_white_space("a b"), "a b");
  EXPECT_EQ(trim_ascii_white_space("\xc2\xa0x"), "\xc2\xa0x");  // no-break space is not ASCII
}

}  // namespace
}  // namespace quillet::base
