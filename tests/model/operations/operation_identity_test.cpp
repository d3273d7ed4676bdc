/*
 * Pins which texts count as an operation identity and how a canonical UUID is turned into bytes.
 * Two refusals are kept apart: text that can't be read as a UUID, and a readable UUID in another
 * spelling, version or variant. parse_canonical_uuid is looser about version and variant but just
 * as strict about spelling.
 */
#include "model/operations/operation_identity.h"

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

struct IdentityCase {
  std::string_view text;
  std::string_view refusal;  // empty when accepted
};

TEST(OperationIdentity, TellsUnreadableTextFromNonCanonicalUuids) {
  // Braces are readable around the hyphenated form but not around the bare 32 digits. A misplaced
  // hyphen, a missing digit or a letter beyond f makes the text unreadable.
  const IdentityCase cases[] = {
      {"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b", ""},
      {"3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B", kNonCanonicalOperationIdentity},
      {"{3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b}", kNonCanonicalOperationIdentity},
      {"urn:uuid:3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b", kNonCanonicalOperationIdentity},
      {"3f2b8c1e9a4d4e6f8b7a1c2d3e4f5a6b", kNonCanonicalOperationIdentity},
      // Version 1, and version 4 with a variant other than RFC 4122.
      {"3f2b8c1e-9a4d-1e6f-8b7a-1c2d3e4f5a6b", kNonCanonicalOperationIdentity},
      {"3f2b8c1e-9a4d-4e6f-cb7a-1c2d3e4f5a6b", kNonCanonicalOperationIdentity},
      {"", kInvalidOperationIdentity},
      {"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6", kInvalidOperationIdentity},
      {"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6g", kInvalidOperationIdentity},
      {"3f2b8c1e9-a4d-4e6f-8b7a-1c2d3e4f5a6b", kInvalidOperationIdentity},
      {"{3f2b8c1e9a4d4e6f8b7a1c2d3e4f5a6b}", kInvalidOperationIdentity},
      {"../3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a", kInvalidOperationIdentity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto checked = check_operation_identity(c.text);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked);
      // The yes-or-no check has to agree with check_operation_identity on every row.
      EXPECT_TRUE(is_canonical_operation_identity(c.text));
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text, c.refusal);
      EXPECT_FALSE(is_canonical_operation_identity(c.text));
    }
  }
}

TEST(OperationIdentity, ACanonicalUuidReadsAsItsBytesAndNoOtherSpellingDoes) {
  // Version 1 and a variant digit of 0 are accepted here, though check_operation_identity would
  // refuse them. The bytes follow the text from left to right, so 4455 gives 0x44, 0x55 with no
  // swapping.
  const auto bytes = parse_canonical_uuid("00112233-4455-1677-0899-aabbccddeeff");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (base::UuidBytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x16, 0x77, 0x08, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                                     0xee, 0xff}));
  // The all-zero UUID is spelled canonically and is refused all the same.
  for (std::string_view refused : {"00112233-4455-1677-0899-AABBCCDDEEFF", "{00112233-4455-1677-0899-aabbccddeeff}",
                                   "00112233445516770899aabbccddeeff", "00000000-0000-0000-0000-000000000000", ""}) {
    EXPECT_FALSE(parse_canonical_uuid(refused)) << refused;
  }
}

}  // namespace
}  // namespace quillet::model
