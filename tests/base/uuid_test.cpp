/*
 * Follows version-4 UUIDs from raw bytes to text and through the checks on that text. The
 * formatter forces the version and variant bits, the parser accepts only the lower-case hyphenated
 * form with those bits in place, and the texts of the system source must pass that same parser.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::base {
namespace {

TEST(Uuid, FormatSetsVersionAndVariantBits) {
  UuidBytes all_ones;
  // All ones and all zeros together show that the fixed bits are both set and cleared while the
  // rest survive: the variant byte ff becomes bf, and 00 becomes 80.
  all_ones.fill(0xFF);
  EXPECT_EQ(format_v4_uuid(all_ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_v4_uuid(UuidBytes{}), "00000000-0000-4000-8000-000000000000");
}

TEST(Uuid, CanonicalFormCheck) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The variant is the first digit of the fourth group, where 8, 9, a and b are accepted. The
  // second row starts that group with a valid b, so only the capital A can refuse it. The
  // misplaced-hyphen row keeps the full 36 characters, so a length check alone would pass it.
  const Case cases[] = {
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
      {"3f2504e0-4f89-41d3-bA0c-0305e82c3301", false},    // upper case
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", false},    // upper case
      {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", false},  // braces
      {"3f2504e04f8941d39a0c0305e82c3301", false},        // no hyphens
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},    // version 1
      {"3f2504e0-4f89-41d3-ca0c-0305e82c3301", false},    // Microsoft variant
      {"3f2504e0-4f89-41d3-7a0c-0305e82c3301", false},    // NCS variant
      {"3f2504e0-4f8941d3-9a0c-0305e82c33011", false},    // hyphen misplaced
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", false},     // short
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301 ", false},   // trailing space
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", false},    // not hexadecimal
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_v4_uuid(c.text), c.accepted) << c.text;

  // The form alone admits any version; a version-4 check needs parse_v4_uuid.
  EXPECT_TRUE(has_canonical_uuid_form("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
  EXPECT_FALSE(has_canonical_uuid_form("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
}

TEST(Uuid, RandomSourceGivesCanonicalDistinctValues) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Result<std::string> uuid = system_uuid_source().next_v4();
    ASSERT_TRUE(uuid.has_value());
    EXPECT_TRUE(parse_v4_uuid(*uuid)) << *uuid;
    seen.insert(*uuid);
  }
  // A repeat among 64 values with 122 random bits each is no realistic chance, so a smaller set
  // means the source repeats itself.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace quillet::base
