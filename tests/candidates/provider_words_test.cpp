/*
 * Tests the rules for reading driver versions and comparing provider names. Versions are parsed
 * into four numbers that order numerically. Names must first pass as display text, and then their
 * words are compared; a name that fails the first step makes the comparison Invalid rather than
 * Different, so callers can tell unusable data from a real mismatch.
 */
#include "candidates/provider_words.h"

#include <gtest/gtest.h>

#include "candidates/driver_version.h"

namespace quillet::candidates {
namespace {

TEST(DriverVersionRule, ParsesOnlyFourBoundedPartsAndOrdersThemNumerically) {
  EXPECT_EQ(parse_driver_version("1.2.3.4"), (DriverVersion{1, 2, 3, 4}));
  EXPECT_EQ(parse_driver_version("01.002.0003.0004"), parse_driver_version("1.2.3.4"));
  EXPECT_TRUE(parse_driver_version("65535.65535.65535.65535"));
  // This text has 27 characters and is accepted; the last refused text below adds one more leading
  // zero, with the same numeric values.
  EXPECT_TRUE(parse_driver_version("00000001.00000002.0000003.4"));
  for (const char* text : {"65536.0.0.0", "1.2.3", "1.2.3.4.5", "1.2.3.4.", "1..2.3", "1.+2.3.4", " 1.2.3.4",
                           "1.2.3.4 ", "000000001.00000002.0000003.4"}) {
    EXPECT_FALSE(parse_driver_version(text)) << text;
  }
  EXPECT_GT(parse_driver_version("2.0.0.0"), parse_driver_version("1.65535.65535.65535"));
  // Compared as text, "10" would sort before "9"; the parts must compare as numbers.
  EXPECT_GT(parse_driver_version("1.2.0.10"), parse_driver_version("1.2.0.9"));
  EXPECT_GT(parse_driver_version("10.0.0.1"), parse_driver_version("9.0.0.1"));
}

TEST(DisplayText, RefusesPlaceholdersControlsAndOverlongTexts) {
  // Placeholders are recognized despite case, outer spaces and repeated inner spaces, but only as
  // the whole text, so "unknown vendor" passes. U+0085 is a control character and is refused; the
  // no-break space U+00A0 is allowed.
  const std::vector<std::pair<std::string, bool>> cases{
      {"Intel Corporation", true},
      {std::string(512, 'a'), true},
      {std::string(513, 'a'), false},
      {"", false},
      {"   ", false},
      {"N/A", false},
      {" unknown ", false},
      {"(UNKNOWN)", false},
      {"not   available", false},
      {"unknown vendor", true},
      {"not available here", true},
      {"Intel\tCorporation", false},
      {"Intel\nCorporation", false},
      {"Intel\xC2\x85", false},
      {"Intel\xC2\xA0"
       "Corporation",
       true},
  };
  for (const auto& [text, valid] : cases) {
    const auto result = validate_display_text(text);
    EXPECT_EQ(result.has_value(), valid) << text;
    if (valid) {
      // Equal pointers show that the result views the caller's text instead of copying it, so it
      // must not outlive that text.
      EXPECT_EQ(result->data(), text.data());
    }
  }
}

TEST(ProviderWords, ComparesWordsAndLeavesUnusableNamesOut) {
  using enum WordsComparison;
  // Runs of spaces and the no-break space separate words alike, and only ASCII case is ignored.
  // The literal is split after \xA0 because the C of "Corporation" is a hex digit and would extend
  // the escape.
  const std::vector<std::tuple<std::optional<std::string>, std::string, WordsComparison>> cases{
      {"Intel  Corporation", "intel corporation", Equal},
      {" intel corporation ", "Intel Corporation", Equal},
      {"Intel\xC2\xA0"
       "Corporation",
       "Intel Corporation", Equal},
      {"Intel Corp.", "Intel Corporation", Different},
      {"Intel Corporation", "Intel Corporation Inc", Different},
      {"\xC3\x89lan", "\xC3\xA9lan", Different},
      {std::nullopt, "Intel Corporation", Invalid},
      {"N/A", "Intel Corporation", Invalid},
      {"Intel Corporation", "Unknown", Invalid},
      {"Intel\tCorporation", "Intel Corporation", Invalid},
  };
  for (const auto& [first, second, expected] : cases) {
    EXPECT_EQ(words_equal_ignore_case(first, second), expected) << first.value_or("(absent)") << " / " << second;
  }
}

}  // namespace
}  // namespace quillet::candidates
