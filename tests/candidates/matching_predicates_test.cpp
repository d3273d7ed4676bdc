/*
 * Exercises the small predicates that match device ids, names and texts against rules. The list
 * predicates take a pair of lists and answer whether an entry in either one qualifies, so the
 * tests place the deciding entry in the first or the second. Wildcard matching is tested alone
 * first and then through the vendor rule, which adds case folding and a length limit. The last
 * tests cover the device lookup and the index of reviewable candidates.
 */
#include "candidates/matching_predicates.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::candidates {
namespace {

TEST(MatchingPredicates, EqualityIgnoresOnlyAsciiCase) {
  const std::vector<std::string> ids{"usb\\x", "pci\\ven_10de"};
  EXPECT_TRUE(any_id_equals_ignore_case({{}, ids}, "PCI\\VEN_10DE"));
  // A trailing space counts as a difference, so callers must trim beforehand if they want it
  // ignored.
  EXPECT_FALSE(any_id_equals_ignore_case({ids, {}}, "PCI\\VEN_10DE "));
  const std::vector<std::string> accented{"\u00e9"};
  EXPECT_FALSE(any_text_equals_ignore_case({accented, {}}, "\u00c9"));
  EXPECT_FALSE(any_text_equals_ignore_case({}, ""));
}

TEST(MatchingPredicates, TextBounds) {
  const auto outside = [](std::string text) {
    // The harmless first entry makes the predicate look past the start of the list.
    const std::vector<std::string> list{"fine", std::move(text)};
    return any_text_outside_bounds({list, {}});
  };
  EXPECT_TRUE(outside(""));
  // The length limit is 512: 513 characters are outside it, while 512 tildes, the last printable
  // ASCII character, are still inside.
  EXPECT_TRUE(outside(std::string(513, 'a')));
  EXPECT_TRUE(outside("a\tb"));
  EXPECT_TRUE(outside("\x7f"));
  EXPECT_TRUE(outside("\u00e9"));
  EXPECT_FALSE(outside(std::string(512, '~')));
  EXPECT_FALSE(outside(" "));
}

TEST(HexWildcard, MatchesRunsOfHexDigits) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // A star takes zero or more hex digits of either case, and the whole text must be used up. In
  // "A*G" against "A0G1G" the star takes "0", the G matches, and "1G" is left over, so the match
  // fails; "A*G*G" consumes that rest. Literal characters compare by exact case.
  const std::vector<Case> cases{
      {"PCI\\VEN_8086&DEV_*", "PCI\\VEN_8086&DEV_7D1D", true},
      {"PCI\\VEN_8086&DEV_*", "PCI\\VEN_8086&DEV_", true},
      {"PCI\\VEN_8086&DEV_*", "PCI\\VEN_8086&DEV_7D1G", false},
      {"PCI\\VEN_8086&DEV_*&SUBSYS_*", "PCI\\VEN_8086&DEV_46A6&SUBSYS_00011D72", true},
      {"PCI\\VEN_8086&DEV_*&SUBSYS_*", "PCI\\VEN_8086&DEV_46A6", false},
      {"A*G", "A0G1G", false},
      {"A*G*G", "A0G1G", true},
      {"**", "", true},
      {"", "", true},
      {"", "A", false},
      {"*", "aF09", true},
      {"a*", "A0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(match_hex_wildcard(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

// A backtracking matcher takes exponential time on this pair; the answer must still come.
TEST(HexWildcard, ManyStarsAgainstALongIdAnswerPromptly) {
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*0";
  pattern += "G";
  EXPECT_FALSE(match_hex_wildcard(pattern, std::string(512, '0')));
  // The pattern needs 40 literal zeros before the G, so the stars together must absorb the other
  // 471 of the 511.
  EXPECT_TRUE(match_hex_wildcard(pattern, std::string(511, '0') + "G"));
}

TEST(MatchingPredicates, VendorRuleFoldsIdsNotThePattern) {
  const std::vector<std::string> ids{std::string(513, 'A'), "pci\\ven_1002&dev_73bf"};
  EXPECT_TRUE(any_id_matches_vendor_rule({ids, {}}, "PCI\\VEN_1002&DEV_*"));
  // Ids are folded to upper case but the pattern is used as written, so a lower-case pattern
  // cannot match even the same id.
  EXPECT_FALSE(any_id_matches_vendor_rule({ids, {}}, "pci\\ven_1002&dev_*"));
  // The prefix has 17 characters, and 17 + 496 = 513. The tail is all hex digits, so length alone
  // makes the second check below fail.
  const std::vector<std::string> long_id{"PCI\\VEN_1002&DEV_" + std::string(496, 'A')};
  EXPECT_FALSE(any_id_matches_vendor_rule({long_id, {}}, "*"));
  EXPECT_FALSE(any_id_matches_vendor_rule({long_id, {}}, "PCI\\VEN_1002&DEV_*"));
}

TEST(MatchingPredicates, ComponentNamesBuildAddresses) {
  const std::vector<std::string> names{"Radeon RX 7900", "Ryzen 9"};
  const auto url = [](const std::string& name) { return "https://example.test/" + name; };
  EXPECT_TRUE(any_component_name_matches({{}, names}, "https://example.test/Ryzen 9", url));
  // The built address is compared by exact case, unlike the id predicates above.
  EXPECT_FALSE(any_component_name_matches({{}, names}, "https://example.test/ryzen 9", url));
}

TEST(ContainsText, SubstringSearch) {
  EXPECT_TRUE(contains_text("", ""));
  EXPECT_TRUE(contains_text("abc", ""));
  EXPECT_FALSE(contains_text("ab", "abc"));
  EXPECT_TRUE(contains_text("aaaaab", "aab"));
  // The match starts at index 4, inside the partial match that begins at index 2 and fails at its
  // fifth character. A search that resumed after the failed part would miss it.
  EXPECT_TRUE(contains_text("xxabababcx", "ababc"));
  EXPECT_FALSE(contains_text("Driver", "driver"));
}

TEST(FindPresentSignedDevice, FirstQualifyingDevice) {
  std::vector<model::Device> devices(4);
  devices[0].id = "PCI\\A";  // present, signed absent
  devices[1].id = "PCI\\A";
  devices[1].is_signed = true;
  devices[1].present = false;
  devices[2].id = "pci\\a";
  devices[2].is_signed = true;
  devices[2].inf = "oem3.inf";
  devices[2].provider = "Realtek";
  devices[2].problem_code = 22;
  // An identical later device shows, through the pointer comparison below, that the first
  // qualifying element of the caller's vector is returned.
  devices[3] = devices[2];
  EXPECT_EQ(find_present_signed_device(devices, "PCI\\A"), &devices[2]);
  EXPECT_EQ(find_present_signed_device(devices, "PCI\\B"), nullptr);
  const model::DriverState state = device_driver_state(devices[2]);
  EXPECT_EQ(state, (model::DriverState{"pci\\a", "oem3.inf", std::nullopt, "Realtek", 22}));
}

TEST(ReviewableCandidateIndex, OneEntryPerLowerCasedIdentifier) {
  std::vector<ResolutionCandidate> candidates(4);
  // The first two ids fold to "wu:b" and share one entry. "Reviewable" differs in case from the
  // expected status, so "wu:a" gets none.
  candidates[0] = {"q", "WU:B", "", "reviewable", std::nullopt, {}, ""};
  candidates[1] = {"q", "wu:b", "", "reviewable", std::nullopt, {}, ""};
  candidates[2] = {"q", "wu:a", "", "Reviewable", std::nullopt, {}, ""};
  candidates[3] = {"q", "wu:c", "", "reviewable", std::nullopt, {}, ""};
  const auto index = reviewable_candidate_index<int>(candidates);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.begin()->first, "wu:b");
  EXPECT_TRUE(index.begin()->second.empty());
  EXPECT_EQ(index.rbegin()->first, "wu:c");
}

}  // namespace
}  // namespace quillet::candidates
