/*
 * Builds cabinets in memory, alters chosen bytes and checks which members `inspect_cabinet`
 * returns or which error text it gives. Most tests go through `inspect`, which supplies the byte
 * source and a check that passes, and `cabinet_error`, which turns either outcome into one
 * comparable string. A case usually starts from a well-formed cabinet and changes a copy, so the
 * expected text belongs to the rule that the change breaks. Patches go to fixed header offsets, or
 * to the entry offsets that `cabinet_file_entries` returns. The last tests replace the caller's
 * check or the byte source itself to reach cancellation and seek failures.
 */
#include "formats/cabinet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/cabinet_texts.h"
#include "support/cabinet_fixture.h"

namespace quillet::formats {
namespace {

using test::CabinetSource;
using test::make_cabinet;

const std::string kCabinetInf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile=driver.cat\r\n";
// The length is spelled out because the fourth byte is NUL, where construction from a plain
// literal would stop: 4 escaped bytes and 14 characters of text make 18.
const std::string kCabinetCat = std::string("\x30\x82\x01\x00 catalog bytes", 18);

const CabinetCheck kAlwaysInTime = [] { return Result<void>{}; };

// Passes the full length of the bytes as the file size, so a test that cuts or extends the string
// also changes how much file the cabinet can claim.
Result<std::vector<CabMember>> inspect(std::string_view cabinet, CabInspectionMode mode,
                                       const CabinetCheck& check = kAlwaysInTime) {
  MemoryByteSource file(cabinet);
  return inspect_cabinet(file, cabinet.size(), mode, check);
}

// Success becomes the fixed word "(passed)", which lets the tables below list accepted and refused
// cases in the same column.
std::string cabinet_error(const Result<std::vector<CabMember>>& result) {
  return result ? std::string("(passed)") : result.error().text;
}

// The order matters to the tests that patch entries: index 0 is the INF, 1 the readme and 2 the
// catalog. Names mix letter case and use forward slashes, so that the lookup of metadata suffixes
// and the conversion of separators are both exercised.
std::vector<CabinetSource> driver_members() {
  return {{"Driver/Setup.INF", kCabinetInf}, {"readme.txt", "not metadata"}, {"driver/setup.cat", kCabinetCat}};
}

TEST(CabinetTest, KeepsTheMetadataMembersOrEveryMemberInCabinetOrder) {
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "MSZIP" : "stored");
    const std::string cabinet = make_cabinet(driver_members(), compress);

    const auto metadata = inspect(cabinet, CabInspectionMode::metadata);
    ASSERT_TRUE(metadata) << metadata.error().text;
    // Slashes come back as backslashes while the letter case stays as stored: "Driver/Setup.INF"
    // is returned as "Driver\Setup.INF". The readme between the two metadata members is left out
    // without disturbing their order.
    EXPECT_EQ(*metadata,
              (std::vector<CabMember>{{"Driver\\Setup.INF", kCabinetInf}, {"driver\\setup.cat", kCabinetCat}}));

    const auto full = inspect(cabinet, CabInspectionMode::full);
    ASSERT_TRUE(full) << full.error().text;
    // An assertion that ends the test is needed here, since the next line indexes element 1.
    ASSERT_EQ(full->size(), 3u);
    EXPECT_EQ((*full)[1], (CabMember{"readme.txt", "not metadata"}));
  }
}

// Runs on stored members, and only in metadata mode. Several limits are probed one step outside:
// 4,097 file entries, 257 folders, a declared size one byte beyond the file, and 35 bytes where
// the header alone takes 36.
TEST(CabinetTest, RefusesHeadersOutsideItsRules) {
  const std::string cabinet = make_cabinet(driver_members(), false);
  struct Case {
    const char* label;
    std::function<void(std::string&)> edit;
    std::string_view text;
  };
  // The declared size is tested from both sides. One byte more than the file holds is a structure
  // error, while one byte less leaves an undeclared tail and gives the appended data text. The
  // folder case overwrites the first field of the first folder entry, which starts right after the
  // header and says where that folder's data begins.
  const std::vector<Case> cases = {
      {"previous cabinet", [](std::string& b) { test::put_le16(b, test::kCabFlagsOffset, 1); }, kCabStructureText},
      {"next cabinet", [](std::string& b) { test::put_le16(b, test::kCabFlagsOffset, 2); }, kCabStructureText},
      {"no file entries", [](std::string& b) { test::put_le16(b, test::kCabFileCountOffset, 0); }, kCabStructureText},
      {"4,097 file entries", [](std::string& b) { test::put_le16(b, test::kCabFileCountOffset, 4'097); },
       kCabStructureText},
      {"no folders", [](std::string& b) { test::put_le16(b, test::kCabFolderCountOffset, 0); }, kCabStructureText},
      {"257 folders", [](std::string& b) { test::put_le16(b, test::kCabFolderCountOffset, 257); }, kCabStructureText},
      {"signature", [](std::string& b) { b[3] = 'G'; }, kCabStructureText},
      {"cabinet beyond the file",
       [](std::string& b) { test::put_le32(b, test::kCabSizeOffset, static_cast<std::uint32_t>(b.size() + 1)); },
       kCabStructureText},
      {"cabinet shorter than a header", [](std::string& b) { test::put_le32(b, test::kCabSizeOffset, 35); },
       kCabStructureText},
      {"truncated header", [](std::string& b) { b.resize(35); }, kCabTruncatedHeaderText},
      {"folder data beyond the cabinet",
       [](std::string& b) { test::put_le32(b, test::kCabHeaderBytes, static_cast<std::uint32_t>(b.size() + 8)); },
       kCabSeekBeyondText},
      {"shorter than declared without a signing reservation",
       [](std::string& b) { test::put_le32(b, test::kCabSizeOffset, static_cast<std::uint32_t>(b.size() - 1)); },
       kCabAppendedDataText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case edits its own copy, so changes do not add up from one case to the next.
    std::string edited = cabinet;
    c.edit(edited);
    EXPECT_EQ(cabinet_error(inspect(edited, CabInspectionMode::metadata)), c.text);
  }
}

TEST(CabinetTest, ReadsASignedCabinetOnlyUpToTheExtentItsReservationGives) {
  const std::string cabinet = make_cabinet(driver_members(), true);

  // The signing data is 300 bytes at the end of the file, which is why cutting 300 bytes below
  // gives back the cabinet without it.
  const std::string signed_cabinet = test::sign_cabinet(cabinet, 300);
  const auto members = inspect(signed_cabinet, CabInspectionMode::metadata);
  ASSERT_TRUE(members) << members.error().text;
  EXPECT_EQ(members->size(), 2u);

  // Without its signing data the same cabinet ends where the file ends, and the
  // reserve flag alone is no reason to refuse it.
  const std::string unsigned_cabinet = signed_cabinet.substr(0, signed_cabinet.size() - 300);
  EXPECT_TRUE(inspect(unsigned_cabinet, CabInspectionMode::metadata));

  // No member may be read out of the appended data.
  std::string data_in_signature = signed_cabinet;
  // With a reservation present, the first folder entry moves back by the reservation's length, so
  // the patch offset adds both sizes. The new data offset lies 4 bytes into the 300 appended ones:
  // inside the file, but beyond the cabinet's own extent.
  test::put_le32(data_in_signature, test::kCabHeaderBytes + kCabSigningReservationBytes,
                 static_cast<std::uint32_t>(unsigned_cabinet.size() + 4));
  EXPECT_EQ(cabinet_error(inspect(data_in_signature, CabInspectionMode::metadata)), kCabSeekBeyondText);

  struct Case {
    const char* label;
    test::SigningReservation reservation;
  };
  // Each entry overrides one field of the reservation and leaves the others at their defaults. In
  // `reserve_sizes` the low 16 bits hold the header reserve, so 20 | (1 << 16) keeps the accepted
  // 20 and adds one byte per folder. An `appended_delta` of -300 brings the declared length down
  // to 300 - 300 = 0.
  const std::vector<Case> refused = {
      {"flags beside the reserve", {.flags = 0x0014}},
      {"no reserve flag", {.flags = 0}},
      {"a per-folder reserve", {.reserve_sizes = 20 | (1u << 16)}},
      {"a longer reserve", {.reserve_sizes = 24}},
      {"another cabinet size", {.cabinet_delta = -1}},
      {"another appended length", {.appended_delta = 1}},
      {"no appended length", {.appended_delta = -300}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cabinet_error(inspect(test::sign_cabinet(cabinet, 300, c.reservation), CabInspectionMode::metadata)),
              kCabAppendedDataText);
  }

  std::string oversized = test::sign_cabinet(cabinet, 300);
  // The reserve area starts at byte 36, directly after the header, and the appended length sits 12
  // bytes into it. The value written is one more than the limit.
  test::put_le32(oversized, 36 + 12, kMaxCabSigningDataBytes + 1);
  EXPECT_EQ(cabinet_error(inspect(oversized, CabInspectionMode::metadata)), kCabAppendedDataText);

  // A cabinet of 59 bytes cannot hold a header and a signing reserve.
  std::string tiny(59 + 30, '\0');
  tiny.replace(0, 4, "MSCF");
  test::put_le32(tiny, test::kCabSizeOffset, 59);
  test::put_le16(tiny, test::kCabFolderCountOffset, 1);
  test::put_le16(tiny, test::kCabFileCountOffset, 1);
  test::put_le16(tiny, test::kCabFlagsOffset, 4);
  test::put_le32(tiny, 36, 20);
  test::put_le32(tiny, 36 + 8, 59);
  test::put_le32(tiny, 36 + 12, 30);
  EXPECT_EQ(cabinet_error(inspect(tiny, CabInspectionMode::metadata)), kCabAppendedDataText);
  // Cut to 50 bytes, the file is shorter than the 59 it declares, and that is refused as a
  // structure error before the reservation matters.
  EXPECT_EQ(cabinet_error(inspect(tiny.substr(0, 50), CabInspectionMode::metadata)), kCabStructureText);
  // A declared size of 40 now fits in the 50 bytes, so the reader gets as far as the reservation,
  // which would end at byte 60 and is cut off.
  test::put_le32(tiny, test::kCabSizeOffset, 40);
  EXPECT_EQ(cabinet_error(inspect(tiny.substr(0, 50), CabInspectionMode::metadata)), kCabTruncatedReservationText);
}

TEST(CabinetTest, JudgesMemberNames) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Device names are matched without regard to case, on the part before the extension and in
  // directories too, as "sub/NUL.txt/x.inf" shows. A single digit, 0 included, makes COM or LPT
  // reserved, while "com10.inf" and "LPT10.cat" pass. Empty path parts, a leading or trailing dot
  // and bytes outside ASCII are refused, and 240 characters is the longest accepted name.
  const std::vector<Case> cases = {
      {"Driver\\Setup.INF", true},
      {"driver/setup.cat", true},
      {"com10.inf", true},
      {"LPT0.cat", false},
      {"LPT10.cat", true},
      {"a-b_c.d.inf", true},
      {"con.inf", false},
      {"Com1.cat", false},
      {"sub/NUL.txt/x.inf", false},
      {"lpt9", false},
      {".hidden.inf", false},
      {"x.inf.", false},
      {"x .inf", false},
      {"x.inf ", false},
      {"dir\\", false},
      {"\\x.inf", false},
      {"a//x.inf", false},
      {"..\\x.inf", false},
      {"caf\xC3\xA9.inf", false},
      {"", false},
      {std::string(240, 'a'), true},
      {std::string(241, 'a'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_cab_member_name(c.name), c.safe) << c.name;
  }

  // The first two names differ only in letter case, so they would name the same file on a file
  // system that ignores case, and the whole cabinet is refused.
  const std::string ambiguous =
      make_cabinet({{"a/x.inf", kCabinetInf}, {"A/X.INF", kCabinetInf}, {"x.cat", kCabinetCat}}, false);
  EXPECT_EQ(cabinet_error(inspect(ambiguous, CabInspectionMode::metadata)), kCabUnsafeNameText);
  // "con.txt" would not be kept in metadata mode, yet its name still refuses the cabinet: names
  // are judged for skipped members as well.
  const std::string reserved =
      make_cabinet({{"setup.inf", kCabinetInf}, {"con.txt", "x"}, {"x.cat", kCabinetCat}}, false);
  EXPECT_EQ(cabinet_error(inspect(reserved, CabInspectionMode::metadata)), kCabUnsafeNameText);
}

// Gives names such as "m0.inf" and "m1.inf". The content is one byte rather than none, because an
// empty member can be refused for a reason of its own.
std::vector<CabinetSource> numbered(std::string_view prefix, std::string_view suffix, int count) {
  std::vector<CabinetSource> members;
  for (int i = 0; i < count; ++i)
    members.push_back({std::string(prefix) + std::to_string(i) + std::string(suffix), "m"});
  return members;
}

// Takes `first` by value and extends that copy, so a list such as `inf_and_cat` can be reused for
// the next case.
std::vector<CabinetSource> joined(std::vector<CabinetSource> first, const std::vector<CabinetSource>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(CabinetTest, BoundsTheMembersItKeeps) {
  const auto inf_and_cat = std::vector<CabinetSource>{{"setup.inf", kCabinetInf}, {"setup.cat", kCabinetCat}};
  struct Case {
    const char* label;
    std::vector<CabinetSource> members;
    std::string_view metadata_text;
    std::string_view full_text;
  };
  // The INF and catalog count toward the limit, so 2 + 126 reaches 128 and 2 + 127 passes it.
  // Metadata mode counts only members it keeps, which is why 300 ".bin" members pass there but not
  // in full mode. The rule against empty members follows the same split, while a missing INF or
  // catalog is refused in both modes.
  const std::vector<Case> cases = {
      {"128 metadata members", joined(inf_and_cat, numbered("m", ".inf", 126)), "(passed)", "(passed)"},
      {"129 metadata members", joined(inf_and_cat, numbered("m", ".cat", 127)), kCabRetainedLimitsText,
       kCabRetainedLimitsText},
      {"129 members of any kind", joined(inf_and_cat, numbered("m", ".txt", 127)), "(passed)", kCabRetainedLimitsText},
      {"300 other members", joined(inf_and_cat, numbered("m", ".bin", 300)), "(passed)", kCabRetainedLimitsText},
      {"an empty metadata member", joined(inf_and_cat, {{"empty.inf", ""}}), kCabRetainedLimitsText,
       kCabRetainedLimitsText},
      {"an empty other member", joined(inf_and_cat, {{"empty.txt", ""}}), "(passed)", kCabRetainedLimitsText},
      {"no catalog", {{"setup.inf", kCabinetInf}, {"notes.txt", "x"}}, kCabLacksMetadataText, kCabLacksMetadataText},
      {"no INF", {{"setup.cat", kCabinetCat}}, kCabLacksMetadataText, kCabLacksMetadataText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cabinet = make_cabinet(c.members, true);
    EXPECT_EQ(cabinet_error(inspect(cabinet, CabInspectionMode::metadata)), c.metadata_text);
    EXPECT_EQ(cabinet_error(inspect(cabinet, CabInspectionMode::full)), c.full_text);
  }
}

TEST(CabinetTest, RefusesDeclaredSizesBeforeDecodingAnything) {
  const std::string cabinet = make_cabinet(
      {{"setup.inf", kCabinetInf}, {"a.bin", "a"}, {"b.bin", "b"}, {"c.bin", "c"}, {"setup.cat", kCabinetCat}}, true);
  // An entry's first four bytes are its expanded size and the next four its offset within the
  // folder. The patches below change only these declarations and leave the compressed data as it
  // was.
  const auto entries = test::cabinet_file_entries(cabinet);
  ASSERT_EQ(entries.size(), 5u);

  // Past 1 GiB expanded, whether the entries would be kept or not.
  std::string bomb = cabinet;
  test::put_le32(bomb, entries[1], static_cast<std::uint32_t>(kMaxCabExpandedBytes));
  for (const auto mode : {CabInspectionMode::metadata, CabInspectionMode::full}) {
    EXPECT_EQ(cabinet_error(inspect(bomb, mode)), kCabExpandedSizeText);
  }
  std::string spread_bomb = cabinet;
  // Each size is below 1 GiB on its own, and two make 800,000,000, still below 1,073,741,824. Only
  // the third, at 1,200,000,000, takes the sum over it.
  for (std::size_t i = 1; i <= 3; ++i) test::put_le32(spread_bomb, entries[i], 400'000'000);
  EXPECT_EQ(cabinet_error(inspect(spread_bomb, CabInspectionMode::metadata)), kCabExpandedSizeText);

  // A kept member placed far into its folder would make the decoder expand everything before it.
  std::string far_member = cabinet;
  // Entry 4 is the catalog. Its size stays small and only its offset changes, so this refusal
  // depends on where a member lies, not on how long it is.
  test::put_le32(far_member, entries[4] + 4, 1'000'000'000);
  EXPECT_EQ(cabinet_error(inspect(far_member, CabInspectionMode::metadata)), kCabExpandedSizeText);

  std::string large_inf = cabinet;
  // One byte above the limit for a single metadata member, which gives the retained limits text
  // rather than the one for expanded size.
  test::put_le32(large_inf, entries[0], static_cast<std::uint32_t>(kMaxCabMetadataMemberBytes + 1));
  EXPECT_EQ(cabinet_error(inspect(large_inf, CabInspectionMode::metadata)), kCabRetainedLimitsText);
}

TEST(CabinetTest, RefusesMembersWhoseDataDoesNotDecode) {
  const std::string cabinet = make_cabinet(driver_members(), true);
  const auto entries = test::cabinet_file_entries(cabinet);

  std::string damaged = cabinet;
  // Flips bits in the compressed data near the end of the file. No header field or declared size
  // changes, so the damage shows only once the data is decoded.
  damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x55);
  EXPECT_EQ(cabinet_error(inspect(damaged, CabInspectionMode::metadata)), kCabInvalidDataText);

  // The catalog claims a byte more than its folder holds.
  std::string longer = cabinet;
  test::put_le32(longer, entries[2], static_cast<std::uint32_t>(kCabinetCat.size() + 1));
  EXPECT_EQ(cabinet_error(inspect(longer, CabInspectionMode::metadata)), kCabInvalidDataText);
}

TEST(CabinetTest, StopsAtTheCallersCheckAlsoInsideAMember) {
  const std::string cabinet = make_cabinet(joined(driver_members(), {{"big.inf", std::string(200'000, 'x')}}), true);
  // The first run passes and counts how often the check is asked. The loop then fails it at the
  // first call, halfway and at the last, which relies on the same cabinet causing the same calls
  // each time. The 200,000 bytes of "big.inf" span several MSZIP blocks of 32 KiB, giving the
  // check room to be asked within one member.
  int calls = 0;
  ASSERT_TRUE(inspect(cabinet, CabInspectionMode::metadata, [&] {
    ++calls;
    return Result<void>{};
  }));
  for (const int stop_at : {1, calls / 2, calls}) {
    SCOPED_TRACE(stop_at);
    int seen = 0;
    const auto stopped = inspect(cabinet, CabInspectionMode::metadata, [&]() -> Result<void> {
      if (++seen >= stop_at) return fail(ErrorKind::cancelled, "Catalog package operation cancelled");
      return {};
    });
    // The caller's own error text comes back unchanged, not replaced by one of the cabinet texts.
    EXPECT_EQ(cabinet_error(stopped), "Catalog package operation cancelled");
  }
}

// A file whose system reports a move to another place than asked.
class DriftingFile final : public ByteSource {
 public:
  explicit DriftingFile(std::string_view bytes) : inner_(bytes) {}
  Result<std::uint64_t> seek_to_end() override { return inner_.seek_to_end(); }
  Result<void> seek(std::uint64_t offset) override { return inner_.seek(offset); }
  // A nonzero position is reported one byte too high, while 0 and a failed result pass through as
  // they are. Reads and seeks still work on the true position, so the report alone is wrong.
  Result<std::uint64_t> position() override {
    const auto landed = inner_.position();
    return landed && *landed > 0 ? *landed + 1 : landed;
  }
  Result<std::size_t> read(std::span<char> out) override { return inner_.read(out); }

 private:
  MemoryByteSource inner_;
};

TEST(CabinetTest, RefusesASeekThatLandsElsewhere) {
  const std::string cabinet = make_cabinet(driver_members(), false);
  // Calls `inspect_cabinet` directly, because `inspect` would create its own byte source.
  DriftingFile file(cabinet);
  const auto result = inspect_cabinet(file, cabinet.size(), CabInspectionMode::metadata, kAlwaysInTime);
  EXPECT_EQ(cabinet_error(result), kCabSeekMismatchText);
}

}  // namespace
}  // namespace quillet::formats
