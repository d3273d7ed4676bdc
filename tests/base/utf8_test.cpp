#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::base {
namespace {

TEST(Utf8, Validation) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xed\x9f\xbf", true},       // U+D7FF, last before the surrogates
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong slash
      {"\xe0\x80\xaf", false},      // overlong slash
      {"\xf0\x80\x80\xaf", false},  // overlong slash
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // cut short
      {"\x80", false},              // lone continuation
      {"\xff", false},
      {std::string("a\0b", 3), true},  // NUL is a scalar value
      // Longer than a word, which plain ASCII is passed over in.
      {"0123456789abcdef\x80", false},
      {"01234567\xc3", false},
      {"0123456\xc3\xa9 and more ASCII \xe2\x82\xac", true},
      {"0123456\xc3\xa9 and more ASCII \xed\xa0\x80 again", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, IllFormedSequencesBecomeReplacementCharacters) {
  constexpr std::string_view kFffd = "\xef\xbf\xbd";
  const struct {
    std::string text;
    std::string valid;
  } cases[] = {
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"caf\xe9.json", "caf" + std::string(kFffd) + ".json"},  // a Latin-1 byte
      {"\xe2\x82", std::string(kFffd)},                        // one cut-off character, one replacement
      {"\xf0\x9f\x98x", std::string(kFffd) + "x"},
      {"\x80\x80", std::string(kFffd) + std::string(kFffd)},  // each stray continuation byte
      {"\xc0\xaf", std::string(kFffd) + std::string(kFffd)},  // overlong: no byte could begin it
      {"\xed\xa0\x80", std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},  // surrogate
      {"\xf4\x90\x80\x80", std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},
      {"\xe0\xa0\xc3\xa9", std::string(kFffd) + "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    const std::string valid = to_valid_utf8(c.text);
    EXPECT_EQ(valid, c.valid) << c.text;
    EXPECT_TRUE(is_valid_utf8(valid)) << c.text;
  }
}

TEST(Utf8, ControlCharacters) {
  const struct {
    std::string text;
    bool control;
  } cases[] = {
      {"plain text", false},        {"tab\there", true}, {"del\x7f", true}, {"c1 \xc2\x85", true},  // U+0085, next line
      {"no-break \xc2\xa0", false},  // U+00A0 follows the C1 range
      {"\xc3\x85", false},           // Å shares the continuation byte of U+0085
  };
  for (const auto& c : cases) EXPECT_EQ(has_control_character(c.text), c.control) << c.text;
}

TEST(Utf8, CutsNeverSplitACharacter) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀: 4 scalars, 10 bytes
  EXPECT_EQ(count_scalar_values(text), 4u);
  EXPECT_EQ(cut_at_scalar_values(text, 0), "");
  EXPECT_EQ(cut_at_scalar_values(text, 2), "a\xc3\xa9");
  EXPECT_EQ(cut_at_scalar_values(text, 4), text);
  EXPECT_EQ(cut_at_scalar_values(text, 9), text);

  EXPECT_EQ(cut_at_byte_boundary(text, 10), text);
  EXPECT_EQ(cut_at_byte_boundary(text, 9), "a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(cut_at_byte_boundary(text, 5), "a\xc3\xa9");
  EXPECT_EQ(cut_at_byte_boundary(text, 2), "a");
  EXPECT_EQ(cut_at_byte_boundary(text, 0), "");
}

}  // namespace
}  // namespace quillet::base
