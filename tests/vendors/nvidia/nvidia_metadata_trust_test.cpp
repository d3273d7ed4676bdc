/*
 * Checks that NVIDIA metadata members and held binaries are accepted only with a signed,
 * time-stamped catalog that covers them. Tests build members in memory, sign catalogs with test
 * publishers, bind INF to catalog by index and hand both to the authentication functions with a
 * working folder, a cancel flag and a clock. A run validates its selections first, then takes the
 * folder's lock, inspects and prunes what is there, stages copies, proves membership and removes
 * the copies. The folder's listing is therefore evidence too: after a run it should hold just the
 * lock, plus any older leftovers that could not be removed.
 */
#include "vendors/nvidia/nvidia_metadata_trust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/digest.h"
#include "formats/sevenzip/header_cursor.h"
#include "platform/file_cursor.h"
#include "support/cancelling_clock.h"
#include "trust/publisher.h"
#include "trust/trust_harness.h"

namespace quillet::vendors::nvidia {
namespace {

using namespace std::chrono_literals;

// The two INF texts differ, so a catalog that covers one does not cover the other.
const std::string kVadInf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=MEDIA\r\nCatalogFile=nvvad.cat\r\n";
const std::string kPpcInf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=USB\r\nCatalogFile=nvppc.cat\r\n";

// Both digests are computed from the stored bytes, so a new member agrees with itself. Tests that
// need a mismatch alter the bytes or a digest afterwards.
MetadataMember member(std::string name, std::string bytes) {
  MetadataMember made{std::move(name), std::move(bytes), {}, 0};
  made.sha256 = base::sha256_hex(made.bytes);
  made.crc32 = formats::sevenzip::digest_crc32(made.bytes);
  return made;
}

// The digest is copied from the member at `inf`, so that index must be in range. Tests of bad INF
// indices write the selection out by hand instead. `catalog` is stored without being looked up,
// and nothing here checks that the two belong together.
CatalogSelection bind_pair(const std::vector<MetadataMember>& members, std::size_t inf, std::size_t catalog,
                           std::string catalog_name) {
  return CatalogSelection{members[inf].sha256, std::move(catalog_name), inf, catalog};
}

class NvidiaMetadataTrustTest : public trust::TrustHarness {
 protected:
  // Gives the path without creating the folder; some tests rely on it being absent until a run
  // gets as far as its lock.
  std::filesystem::path auth_folder() const { return files_.path() / "nvidia-metadata-auth"; }

  // An unrelated entry is put in first, so a catalog lists something other than the file in
  // question even when it covers a single INF. Passing no time for `stamped` makes a catalog
  // without a time stamp.
  std::string catalog_of(const std::vector<std::string>& covered, const test::Signer& signer,
                         std::optional<std::time_t> stamped) {
    std::vector<test::CatalogEntry> entries{test::catalog_entry_for("another member")};
    for (const std::string& bytes : covered) entries.push_back(test::catalog_entry_for(bytes));
    return test::make_catalog(entries, signer, stamped);
  }

  // The Virtual Audio pair and the USB-C pair, each catalog covering its INF.
  std::vector<MetadataMember> two_pairs() {
    // Tests refer to these positions: 0 and 1 are the NvVAD INF and catalog, 2 and 3 the PPC ones.
    return {member("NvVAD/nvvad.inf", kVadInf),
            member("NvVAD/nvvad.cat", catalog_of({kVadInf}, hardware_publisher(), a_minute_ago())),
            member("PPC/nvppc.inf", kPpcInf),
            member("PPC/nvppc.cat", catalog_of({kPpcInf}, hardware_publisher(), a_minute_ago()))};
  }

  // These tests neither set cancel_ nor advance clock_, so cancellation and the deadline play no
  // part in runs started here.
  Result<std::vector<InfCatalogEvidence>> authenticate(const std::vector<MetadataMember>& members,
                                                       const std::vector<CatalogSelection>& selections) {
    return authenticate_nvidia_metadata_members(members, selections, auth_folder(), cancel_, clock_);
  }

  // The folder must exist, since the iterator throws on a missing one. Names are sorted because
  // directory order is unspecified.
  std::vector<std::string> auth_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(auth_folder())) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  std::atomic<bool> cancel_{false};
  base::ManualClock clock_{};
};

TEST_F(NvidiaMetadataTrustTest, MetadataNameRuleKeepsToItsFolders) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
  };
  // Folders match in any letter case, but the file name comes back as it was spelled. The nvvad,
  // ppc and hdaudio folders take their own file names, while Display.Driver takes any plain name
  // directly inside it: no subfolder, space, leading or trailing dot, or double dot.
  const std::vector<Case> cases{
      {"NvVAD/nvvad.inf", "nvvad.inf"},
      {"nvvad/NVVAD.CAT", "NVVAD.CAT"},
      {"ppc/nvppc.inf", "nvppc.inf"},
      {"hdaudio/nvhda.cat", "nvhda.cat"},
      {"Display.Driver/nv_disp9.inf", "nv_disp9.inf"},
      {"display.driver/a-b.cat", "a-b.cat"},
      {"Display.Driver/sub/nv.inf", std::nullopt},
      {"Display.Driver/.nv.inf", std::nullopt},
      {"Display.Driver/nv..inf", std::nullopt},
      {"Display.Driver/nv.inf.", std::nullopt},
      {"Display.Driver/nv disp.inf", std::nullopt},
      {"Display.Driver/", std::nullopt},
      {"ppc/nvvad.inf", std::nullopt},
      {"HDAudio/nvvad.inf", std::nullopt},
      {"nvvad/nvvad.nvi", std::nullopt},
      {"nvvad.inf", std::nullopt},
      {"x/nvvad/nvvad.inf", std::nullopt},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(nvidia_metadata_file_name(each.name), each.file);
  }
  // The file name is 255 characters, 270 with the folder and its slash. One more is refused. It
  // has no extension, so Display.Driver names do not need one.
  const std::string longest = "Display.Driver/" + std::string(255, 'a');
  EXPECT_TRUE(nvidia_metadata_file_name(longest).has_value());
  EXPECT_FALSE(nvidia_metadata_file_name(longest + "a").has_value());
}

TEST_F(NvidiaMetadataTrustTest, PairsAreProvedAndTheFolderKeepsOnlyItsLock) {
  const std::vector<MetadataMember> members = two_pairs();
  // The answer follows the INF positions, whatever order the selections came in.
  auto evidence = authenticate(members, {bind_pair(members, 2, 3, "NVPPC.CAT"), bind_pair(members, 0, 1, "nvvad.cat"),
                                         bind_pair(members, 0, 1, "nvvad.cat")});
  ASSERT_TRUE(evidence.has_value()) << evidence.error().text;
  // Three selections went in, but the NvVAD pair was given twice and counts once. NVPPC.CAT was
  // matched to nvppc.cat regardless of case.
  ASSERT_EQ(evidence->size(), 2u);
  const InfCatalogEvidence& first = evidence->front();
  EXPECT_EQ(first.inf_index, 0u);
  EXPECT_EQ(first.catalog_index, 1u);
  EXPECT_EQ(first.inf_sha256, members[0].sha256);
  EXPECT_EQ(first.catalog_sha256, members[1].sha256);
  EXPECT_EQ(first.publisher.name, kCatalogPublisherName);
  EXPECT_TRUE(first.publisher.timestamped);
  EXPECT_TRUE(first.catalog_membership_verified);
  EXPECT_EQ(evidence->back().inf_index, 2u);
  EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});
  // The lock has to stay empty, because a later run refuses a lock file that holds data.
  EXPECT_EQ(std::filesystem::file_size(auth_folder() / ".auth-lock"), 0u);

  // The lock is reused, not made again.
  auto again = authenticate(members, {bind_pair(members, 0, 1, "nvvad.cat")});
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});
}

TEST_F(NvidiaMetadataTrustTest, MembersAndSelectionsAreRefusedBeforeAnythingIsStaged) {
  const std::vector<MetadataMember> pairs = two_pairs();
  // Nine pairs with INFs at even positions and catalogs at odd ones, so pair 3 sits at 6 and 7.
  // The contents are not real catalogs, which is enough because these refusals come before any
  // signature is examined.
  std::vector<MetadataMember> display;
  for (int index = 0; index < 9; ++index) {
    display.push_back(member("Display.Driver/nv" + std::to_string(index) + ".inf", "inf " + std::to_string(index)));
    display.push_back(member("Display.Driver/nv" + std::to_string(index) + ".cat", "cat " + std::to_string(index)));
  }
  std::vector<CatalogSelection> nine_catalogs;
  for (std::size_t index = 0; index < 9; ++index) {
    nine_catalogs.push_back(bind_pair(display, 2 * index, 2 * index + 1, "nv" + std::to_string(index) + ".cat"));
  }
  std::vector<MetadataMember> changed = pairs;
  // The digests were taken before this change. It turns the `r` of `[Version]` into `R` (0x72 to
  // 0x52), so the length stays the same and the content no longer matches.
  changed[0].bytes[3] ^= 0x20;
  std::vector<MetadataMember> wrong_crc = pairs;
  // The bytes still match their SHA-256 here, so the CRC-32 has to be compared in its own right.
  wrong_crc[1].crc32 ^= 1;
  std::vector<MetadataMember> repeated = pairs;
  // Apart from letter case this is the name of member 0. Its digests are correct, so the name is
  // the sole reason for refusal.
  repeated[2] = member("nvvad/NVVAD.INF", kVadInf);
  std::vector<MetadataMember> too_large = pairs;
  // The selection for this case uses members 0 and 1, so refusing member 2 shows that unselected
  // members are checked as well. The empty and unlisted members below work the same way.
  too_large[2] = member("PPC/nvppc.inf", std::string(kMaxMetadataMemberBytes + 1, ';'));
  std::vector<MetadataMember> empty_member = pairs;
  empty_member[2] = member("PPC/nvppc.inf", "");
  std::vector<MetadataMember> unlisted = pairs;
  unlisted[2] = member("Other/nvppc.inf", kPpcInf);
  // All 65 start as copies and then get distinct paths, a0 to a64, so that repeated names cannot
  // be what refuses them.
  std::vector<MetadataMember> many(65, member("Display.Driver/a.inf", "a"));
  for (std::size_t index = 0; index < many.size(); ++index)
    many[index].path = "Display.Driver/a" + std::to_string(index);
  // With 64 members, index 64 is one past the end. Getting the index error shows that the count
  // itself was accepted.
  const std::vector<MetadataMember> sixty_four(many.begin(), many.begin() + 64);
  CatalogSelection short_digest = bind_pair(pairs, 0, 1, "nvvad.cat");
  short_digest.inf_sha256.pop_back();
  CatalogSelection other_digest = bind_pair(pairs, 0, 1, "nvvad.cat");
  // A well-formed digest that belongs to the other INF, so a check of length and characters alone
  // would let it through.
  other_digest.inf_sha256 = pairs[2].sha256;

  struct Case {
    const char* name;
    // Held by pointer, so the large member lists are not copied into the table and must outlive
    // it.
    const std::vector<MetadataMember>* members;
    std::vector<CatalogSelection> selections;
    std::string_view text;
  };
  // Catalog index 4 is one past the four members of `pairs`, and binding 2 to 1 crosses the PPC
  // INF with the NvVAD catalog. The 257 selections are all the same pair, so the count applies
  // before repeats are merged.
  const std::vector<Case> cases{
      {"no selection", &pairs, {}, kMetadataCountText},
      {"65 members", &many, {bind_pair(many, 0, 1, "a1")}, kMetadataCountText},
      {"64 members pass the count", &sixty_four, {{pairs[0].sha256, "a.cat", 64, 1}}, kInfIndexText},
      {"257 selections", &pairs, std::vector<CatalogSelection>(257, bind_pair(pairs, 0, 1, "nvvad.cat")),
       kMetadataCountText},
      {"name repeated in another case", &repeated, {bind_pair(pairs, 0, 1, "nvvad.cat")}, kMetadataMemberText},
      {"member above 16 MiB", &too_large, {bind_pair(pairs, 0, 1, "nvvad.cat")}, kMetadataMemberText},
      {"empty member", &empty_member, {bind_pair(pairs, 0, 1, "nvvad.cat")}, kMetadataMemberText},
      {"unlisted folder", &unlisted, {bind_pair(pairs, 0, 1, "nvvad.cat")}, kMetadataMemberText},
      {"catalog index", &pairs, {{pairs[0].sha256, "nvvad.cat", 0, 4}}, kCatalogIndexText},
      {"different folders", &pairs, {bind_pair(pairs, 2, 1, "nvvad.cat")}, kSelectionBindingText},
      {"INF in the catalog's place", &pairs, {bind_pair(pairs, 1, 0, "nvvad.inf")}, kSelectionBindingText},
      {"catalog name", &pairs, {bind_pair(pairs, 0, 1, "nvppc.cat")}, kSelectionBindingText},
      {"INF digest of 63 characters", &pairs, {short_digest}, kSelectionBindingText},
      {"INF digest of another member", &pairs, {other_digest}, kSelectionBindingText},
      {"nine catalogs", &display, nine_catalogs, kTooManyCatalogsText},
      {"bytes changed after extraction", &changed, {bind_pair(pairs, 0, 1, "nvvad.cat")}, kMetadataChangedText},
      {"CRC-32 differs", &wrong_crc, {bind_pair(pairs, 0, 1, "nvvad.cat")}, kMetadataChangedText},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto evidence = authenticate(*each.members, each.selections);
    ASSERT_FALSE(evidence.has_value());
    EXPECT_EQ(evidence.error().text, each.text);
    // No folder means the refusal came before the lock was taken or a copy written.
    EXPECT_FALSE(std::filesystem::exists(auth_folder()));
  }

  // INF 0 is bound to two different catalogs. Repeating one identical binding is accepted, as the
  // pair test shows; naming a second catalog for the same INF is not.
  auto conflict = authenticate(display, {bind_pair(display, 0, 1, "nv0.cat"), bind_pair(display, 0, 3, "nv1.cat")});
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().text, kConflictingCatalogsText);
}

TEST_F(NvidiaMetadataTrustTest, ByteLimitCountsEveryMember) {
  // Each member is exactly at the 16 MiB limit for one member, so six make 96 MiB and seven make
  // 112 MiB, with the total limit between them.
  std::vector<MetadataMember> members;
  for (int index = 0; index < 7; ++index) {
    members.push_back(member("Display.Driver/big" + std::to_string(index), std::string(kMaxMetadataMemberBytes, 'x')));
  }
  const std::vector<MetadataMember> six(members.begin(), members.begin() + 6);
  // Index 9 lies outside the six members on purpose: the run passes the byte limit and then stops
  // at the index check, before it stages anything.
  auto within = authenticate(six, {{members[0].sha256, "big1", 9, 1}});
  ASSERT_FALSE(within.has_value());
  EXPECT_EQ(within.error().text, kInfIndexText);
  // The selection uses two members, yet the sum over all seven is what refuses it.
  auto beyond = authenticate(members, {{members[0].sha256, "big1", 0, 1}});
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().text, kMetadataByteLimitText);
}

TEST_F(NvidiaMetadataTrustTest, CatalogRefusalsLeaveOnlyTheLock) {
  // Signed by the right publisher and time-stamped, so that missing coverage of the INF is its one
  // defect.
  const std::string other_catalog = catalog_of({"something else"}, hardware_publisher(), a_minute_ago());
  struct Case {
    const char* name;
    std::string catalog;
    std::string text;
  };
  // A wrong publisher and a missing time stamp give the same text, since both belong to one
  // requirement on the signature. Missing membership has its own text, which ends in the error
  // code.
  const std::vector<Case> cases{
      {"INF not a member", other_catalog, std::string(kMembershipFailedPrefix) + "800B0100)"},
      {"another publisher", catalog_of({kVadInf}, nvidia(), a_minute_ago()), std::string(trust::kRequirementText)},
      {"no time stamp", catalog_of({kVadInf}, hardware_publisher(), std::nullopt),
       std::string(trust::kRequirementText)},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const std::vector<MetadataMember> members{member("nvvad/nvvad.inf", kVadInf),
                                              member("nvvad/nvvad.cat", each.catalog)};
    auto evidence = authenticate(members, {bind_pair(members, 0, 1, "nvvad.cat")});
    ASSERT_FALSE(evidence.has_value());
    EXPECT_EQ(evidence.error().text, each.text);
    // The folder was already in use when these refusals came, so the lock remains, but the copies
    // must be gone.
    EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});
  }
}

TEST_F(NvidiaMetadataTrustTest, TheFolderIsInspectedUnderItsLock) {
  const std::vector<MetadataMember> members = two_pairs();
  const std::vector<CatalogSelection> selections{bind_pair(members, 0, 1, "nvvad.cat")};
  // A name of the form used for run folders: `verify-` and a lower-case identity. A file or link
  // with such a name is refused as unsafe, while a name that does not fit the form, even by letter
  // case alone, is refused as unexpected.
  const std::string run = "verify-0b5c7a52-8f0e-4f64-9d2a-6c3b1e7f0a91";
  std::filesystem::create_directories(auth_folder());
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"lock with data", [](const auto& folder) { test::write_file(folder / ".auth-lock", "x"); }, kLockNotEmptyText},
      {"file named like a run", [&](const auto& folder) { test::write_file(folder / run, ""); }, kUnsafeAuthEntryText},
      {"link named like a run",
       [&](const auto& folder) {
         std::filesystem::create_directory(folder.parent_path() / "elsewhere");
         std::filesystem::create_directory_symlink(folder.parent_path() / "elsewhere", folder / run);
       },
       kUnsafeAuthEntryText},
      {"upper-case identity",
       [](const auto& folder) {
         std::filesystem::create_directory(folder / "verify-0B5C7A52-8F0E-4F64-9D2A-6C3B1E7F0A91");
       },
       kUnexpectedAuthEntryText},
      {"stray file", [](const auto& folder) { test::write_file(folder / "notes.txt", ""); }, kUnexpectedAuthEntryText},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    std::filesystem::remove_all(auth_folder());
    // The link's target lies beside the folder, and removing the folder deletes the link without
    // following it, so the target needs its own removal.
    std::filesystem::remove_all(files_.path() / "elsewhere");
    std::filesystem::create_directories(auth_folder());
    // Planting comes after the reset and before the run, so each case meets exactly one bad entry.
    each.plant(auth_folder());
    auto evidence = authenticate(members, selections);
    ASSERT_FALSE(evidence.has_value());
    EXPECT_EQ(evidence.error().text, each.text);
  }
}

// A run folder left by a run that was cut off, with a copy in it; `stuck` adds
// a folder inside, which the prune cannot remove, so the run stays.
void plant_retained_run(const std::filesystem::path& folder, int number, bool stuck) {
  // The number supplies the last digit of the identity, so it must stay between 0 and 9 for the
  // name to keep the form of a run folder.
  const std::string name = "verify-0b5c7a52-8f0e-4f64-9d2a-6c3b1e7f0a9" + std::to_string(number);
  std::filesystem::create_directories(folder / name);
  test::write_file(folder / name / "member-0001.cat", "left over");
  if (stuck) std::filesystem::create_directory(folder / name / "stuck");
}

TEST_F(NvidiaMetadataTrustTest, RetainedRunsArePrunedAndOnlyUnremovableOnesCount) {
  const std::vector<MetadataMember> members = two_pairs();
  const std::vector<CatalogSelection> selections{bind_pair(members, 0, 1, "nvvad.cat")};

  // Runs that can be emptied are removed, however many there were.
  std::filesystem::create_directories(auth_folder());
  // Five is above the number of leftovers a run tolerates, yet these pass, because the limit
  // counts what is still there after pruning.
  for (int number = 0; number < 5; ++number) plant_retained_run(auth_folder(), number, false);
  auto pruned = authenticate(members, selections);
  ASSERT_TRUE(pruned.has_value()) << pruned.error().text;
  EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});

  // Three that cannot be removed are still accepted; a fourth refuses the run.
  for (int number = 0; number < 3; ++number) plant_retained_run(auth_folder(), number, true);
  auto three = authenticate(members, selections);
  ASSERT_TRUE(three.has_value()) << three.error().text;
  // Three stuck runs and the lock. The folder of the run that has just succeeded is gone.
  EXPECT_EQ(auth_entries().size(), 4u);
  // The three stuck runs are still in place, so this one makes four.
  plant_retained_run(auth_folder(), 3, true);
  auto four = authenticate(members, selections);
  ASSERT_FALSE(four.has_value());
  EXPECT_EQ(four.error().text, kRetainedRunLimitText);
  // Four stuck runs and the lock: the refused run left no folder of its own.
  EXPECT_EQ(auth_entries().size(), 5u);
}

TEST_F(NvidiaMetadataTrustTest, ASecondRunIsRefusedWhileTheLockIsHeld) {
  auto folder = downloads::open_cache_directory(auth_folder(), true);
  ASSERT_TRUE(folder.has_value());
  // `lock` stays alive to the end of the test, so the run below meets a lock file that is already
  // open exclusively.
  auto lock = downloads::open_cache_file_exclusive(*folder, kAuthLockName, false, true);
  ASSERT_TRUE(lock.has_value());
  const std::vector<MetadataMember> members = two_pairs();
  auto evidence = authenticate(members, {bind_pair(members, 0, 1, "nvvad.cat")});
  ASSERT_FALSE(evidence.has_value());
  // The run reports the failed exclusive open instead of waiting for the lock to be released.
  EXPECT_EQ(evidence.error().text, downloads::kCannotOpenExclusiveText);
}

TEST_F(NvidiaMetadataTrustTest, CopiesAreNamedByPositionAndRemovedWithTheirRun) {
  {
    // The inner scope sets the lifetime of the run: leaving it destroys `run`, which removes its
    // folder and copies before the listing at the end is taken.
    auto folder = downloads::open_cache_directory(auth_folder(), true);
    ASSERT_TRUE(folder.has_value());
    auto lock = downloads::open_cache_file_exclusive(*folder, kAuthLockName, false, true);
    ASSERT_TRUE(lock.has_value());
    // The run takes over both the folder and the lock, so neither local may be used after this.
    AuthRun run(std::move(*folder), std::move(*lock));
    ASSERT_TRUE(run.create_run_folder(kCannotCreateAuthFolderText).has_value());
    // Names come from the position, not from the member's name. Position 7 is padded to four
    // digits, giving member-0007, while 12345 is longer and is kept whole.
    ASSERT_TRUE(stage_nvidia_metadata_files(run, 7, member("nvvad/nvvad.inf", kVadInf), false).has_value());
    ASSERT_TRUE(stage_nvidia_metadata_files(run, 12345, member("nvvad/nvvad.cat", "catalog"), true).has_value());
    const std::filesystem::path run_path = run.run_folder()->path();
    EXPECT_TRUE(std::filesystem::is_regular_file(run_path / "member-0007.inf"));
    EXPECT_TRUE(std::filesystem::is_regular_file(run_path / "member-12345.cat"));
    // A held copy can be read by others but not replaced.
    const StagedMetadataFile& staged = run.staged().at(7);
    // Asking for one byte more than the INF holds would reveal a copy that is too long.
    auto read = staged.file.read_from_start(kVadInf.size() + 1);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, kVadInf);
    // Position 7 leads to the same file name, and the first copy is still held open, so the second
    // exclusive open fails.
    auto again = stage_nvidia_metadata_files(run, 7, member("nvvad/nvvad.inf", kVadInf), false);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text, downloads::kCannotOpenExclusiveText);
  }
  EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});
}

TEST_F(NvidiaMetadataTrustTest, DeadlineAndCancelComeBetweenSteps) {
  base::ManualClock clock;
  std::atomic<bool> cancel{false};
  const AuthDeadline deadline{&cancel, &clock, clock.now()};
  // Exactly 300 seconds after the start is still in time; one nanosecond more is too late.
  clock.advance(300s);
  EXPECT_TRUE(check_nvidia_auth_deadline(deadline).has_value());
  clock.advance(1ns);
  auto late = check_nvidia_auth_deadline(deadline);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text, kAuthDeadlineText);
  // The deadline has passed as well by now, so this also shows that cancellation is reported ahead
  // of lateness.
  cancel = true;
  auto stopped = check_nvidia_auth_deadline(deadline);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text, kMetadataCancelledText);
  EXPECT_EQ(check_nvidia_metadata_cancelled(cancel).error().text, kMetadataCancelledText);

  // Cut off before its last binding, a run answers the cancel text and removes its copies.
  const std::vector<MetadataMember> members = two_pairs();
  const std::vector<CatalogSelection> selections{bind_pair(members, 0, 1, "nvvad.cat"),
                                                 bind_pair(members, 2, 3, "nvppc.cat")};
  std::atomic<bool> probe_cancel{false};
  // This run completes and serves to count how often the clock is read, so the cut-off point below
  // is measured and not written as a fixed number.
  test::CancellingClock probe(probe_cancel, 0);
  ASSERT_TRUE(
      authenticate_nvidia_metadata_members(members, selections, auth_folder(), probe_cancel, probe).has_value());
  // The flag set at the check before the last membership stops the run at the check after it.
  std::atomic<bool> late_cancel{false};
  // If the full run read the clock n times, the flag is set at reading n - 1. That holds as long
  // as both runs take the same steps, so they are given the same members and selections.
  test::CancellingClock cutting(late_cancel, probe.readings() - 1);
  auto cut = authenticate_nvidia_metadata_members(members, selections, auth_folder(), late_cancel, cutting);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text, kMetadataCancelledText);
  EXPECT_EQ(cut.error().kind, ErrorKind::cancelled);
  // Copies had been staged by the time the run stopped, and they are removed on this path too.
  EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});
}

TEST_F(NvidiaMetadataTrustTest, RequestsWithUnstagedOrOutOfRangeIndicesAreValues) {
  const std::vector<MetadataMember> members = two_pairs();
  // The binding names INF 0, but the list after it holds just member 1, so the INF has no staged
  // copy. This comes out as an error result, found after the lock was taken, as the listing below
  // shows.
  MetadataAuthRequest unstaged{{{0, 1}}, {1}, {1}};
  auto missing = authenticate_nvidia_metadata(members, unstaged, auth_folder(), cancel_, clock_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, kStagingBindingText);
  EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});

  // Four members make 3 the last valid index. Each request places one bad index in a different
  // list: 9 in the binding, then 4 in the second list, then 4 in the third.
  for (const MetadataAuthRequest& outside :
       {MetadataAuthRequest{{{0, 9}}, {0}, {1}}, MetadataAuthRequest{{{0, 1}}, {0, 1, 4}, {1}},
        MetadataAuthRequest{{{0, 1}}, {0, 1}, {1, 4}}}) {
    auto refused = authenticate_nvidia_metadata(members, outside, auth_folder(), cancel_, clock_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, kMetadataIndexRangeText);
  }

  // An empty request succeeds with empty evidence, whereas the function that takes selections
  // refuses an empty list.
  auto none = authenticate_nvidia_metadata(members, {}, auth_folder(), cancel_, clock_);
  ASSERT_TRUE(none.has_value()) << none.error().text;
  EXPECT_TRUE(none->empty());
}

TEST_F(NvidiaMetadataTrustTest, PayloadCopyBufferIsZeroFilled) {
  const std::vector<char> buffer = new_payload_copy_buffer();
  EXPECT_EQ(buffer.size(), kPayloadCopyBufferBytes);
  EXPECT_TRUE(std::ranges::all_of(buffer, [](char c) { return c == 0; }));
}

// Binaries held in a stage folder as the payload extraction leaves them.
class NvidiaBinaryTrustTest : public NvidiaMetadataTrustTest {
 protected:
  // The stage is opened in the harness's own folder, so the base set-up runs first. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    NvidiaMetadataTrustTest::SetUp();
    auto stage = downloads::open_cache_directory(files_.path() / "stage", true);
    ASSERT_TRUE(stage.has_value());
    stage_.emplace(std::move(*stage));
  }

  // Writes the bytes to a new file in the stage folder, keeps it open and returns a record whose
  // digest and size agree with it. The file name comes from the number already held, so two
  // records may share an archive path without sharing a file.
  RetainedBinary hold(const std::string& archive_path, const std::string& bytes) {
    const std::string name = "held-" + std::to_string(held_.size());
    auto file = platform::ExclusiveFile::open(stage_->folder(), name, {.write = true, .remove = true}, true);
    EXPECT_TRUE(file.has_value());
    EXPECT_TRUE(file->write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))).has_value());
    // The record below carries a plain pointer to this file. Holding it through unique_ptr keeps
    // its address fixed when the vector grows, and the pointer stays valid as long as the fixture.
    held_.push_back(std::make_unique<platform::ExclusiveFile>(std::move(*file)));
    return RetainedBinary{archive_path, stage_->path() / name, held_.back().get(), base::sha256_hex(bytes),
                          bytes.size()};
  }

  MetadataMember display_catalog(const std::vector<std::string>& covered) {
    return member("Display.Driver/nv_disp.cat", catalog_of(covered, hardware_publisher(), a_minute_ago()));
  }

  Result<std::vector<PayloadFileEvidence>> prove(const MetadataMember& catalog,
                                                 const std::vector<RetainedBinary>& binaries) {
    return authenticate_nvidia_stage_binaries(catalog, binaries, auth_folder(), cancel_, clock_);
  }

  std::optional<downloads::HeldDirectoryChain> stage_;
  // Declared after stage_, so the files are closed before the folder chain is released.
  std::vector<std::unique_ptr<platform::ExclusiveFile>> held_;
};

TEST_F(NvidiaBinaryTrustTest, MembersAreProvedInOrderWithTheirCursorsPutBack) {
  const std::string driver = "driver bytes";
  const std::string helper = "helper bytes";
  const MetadataMember catalog = display_catalog({driver, helper});
  std::vector<RetainedBinary> binaries{hold("Display.Driver/nvlddmkm.sys", driver),
                                       hold("Display.Driver/x64/NvHelper.dll", helper)};
  // An upper-case digest is accepted, and the evidence still gives it in the form that sha256_hex
  // produces.
  binaries[1].sha256 = base::ascii_upper(binaries[1].sha256);
  // The cursor is left in the middle of the 12-byte file. Proving the content needs all of it from
  // the start, and position 5 must be restored afterwards.
  ASSERT_TRUE(platform::set_file_position(binaries[0].file->handle(), 5).has_value());
  auto evidence = prove(catalog, binaries);
  ASSERT_TRUE(evidence.has_value()) << evidence.error().text;
  ASSERT_EQ(evidence->size(), 2u);
  EXPECT_EQ(evidence->at(0).archive_path, "Display.Driver/nvlddmkm.sys");
  EXPECT_EQ(evidence->at(0).bytes, driver.size());
  EXPECT_EQ(evidence->at(1).sha256, base::sha256_hex(helper));
  EXPECT_EQ(evidence->at(1).catalog_sha256, catalog.sha256);
  EXPECT_EQ(evidence->at(1).publisher.name, kCatalogPublisherName);
  EXPECT_TRUE(evidence->at(1).catalog_membership_verified);
  // Proof of catalog membership does not by itself mark a file as installable.
  EXPECT_FALSE(evidence->at(1).can_install);
  EXPECT_EQ(platform::file_position(binaries[0].file->handle()).value(), 5u);
  EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});
}

TEST_F(NvidiaBinaryTrustTest, RefusalsNameWhatFailed) {
  const std::string driver = "driver bytes";
  const MetadataMember catalog = display_catalog({driver});
  MetadataMember changed_catalog = catalog;
  changed_catalog.crc32 ^= 1;
  // The same signed bytes under an INF name: a valid signature does not make up for a name that is
  // not a catalog's.
  MetadataMember inf_as_catalog = member("Display.Driver/nv_disp.inf", catalog.bytes);
  MetadataMember ppc_catalog = member("PPC/nvppc.cat", catalog.bytes);
  MetadataMember untimed =
      member("Display.Driver/nv_disp.cat", catalog_of({driver}, hardware_publisher(), std::nullopt));
  RetainedBinary good = hold("Display.Driver/nvlddmkm.sys", driver);
  // Both texts are 12 bytes long and the record claims the digest of the first, so the size agrees
  // and reading the content is what reveals the change.
  RetainedBinary same_size = hold("Display.Driver/nvlddmkm.sys", "DRIVER BYTES");
  same_size.sha256 = good.sha256;
  RetainedBinary not_member = hold("Display.Driver/other.sys", "not listed");
  // The copies of `good` share its open file and alter one field of the record each. Here the
  // recorded size becomes 13 for a file of 12 bytes.
  RetainedBinary longer = good;
  longer.size = driver.size() + 1;
  RetainedBinary in_ppc = good;
  in_ppc.archive_path = "PPC/nvlddmkm.sys";
  RetainedBinary alone = good;
  alone.archive_path = "Display.Driver";
  RetainedBinary deep = good;
  // Display.Driver, the seven folders a to g and h.sys make nine components.
  deep.archive_path = "Display.Driver/a/b/c/d/e/f/g/h.sys";
  RetainedBinary dotted = good;
  dotted.archive_path = "Display.Driver/../nvlddmkm.sys";
  RetainedBinary short_digest = good;
  short_digest.sha256.pop_back();
  RetainedBinary letter_g = good;
  // The length stays at 64, so this case tests the characters, as the one before it tests the
  // length.
  letter_g.sha256[0] = 'g';
  RetainedBinary same_alias = hold("Display.Driver/second.sys", driver);
  // The archive paths differ, but the file path becomes HELD-0 next to held-0, which names the
  // same file where case is ignored.
  same_alias.path = good.path.parent_path() / base::ascii_upper(good.path.filename().string());
  // The reverse case: two separate files whose archive paths differ in letter case alone.
  RetainedBinary same_path = hold("DISPLAY.DRIVER/NVLDDMKM.SYS", driver);

  struct Case {
    const char* name;
    const MetadataMember* catalog;
    std::vector<RetainedBinary> binaries;
    std::string text;
  };
  // The 257 identical binaries would also fail as repeats, so the count text shows that the number
  // is checked first. In the last case the first binary is provable, yet the whole call fails:
  // there is no partial evidence.
  const std::vector<Case> cases{
      {"catalog CRC", &changed_catalog, {good}, std::string(kPayloadCatalogBindingText)},
      {"catalog name", &inf_as_catalog, {good}, std::string(kPayloadCatalogBindingText)},
      {"no binaries", &catalog, {}, std::string(kPayloadCountText)},
      {"257 binaries", &catalog, std::vector<RetainedBinary>(257, good), std::string(kPayloadCountText)},
      {"folder other than the catalog's", &ppc_catalog, {in_ppc}, std::string(kPayloadMemberText)},
      {"one component", &catalog, {alone}, std::string(kPayloadMemberText)},
      {"nine components", &catalog, {deep}, std::string(kPayloadMemberText)},
      {"dot component", &catalog, {dotted}, std::string(kPayloadMemberText)},
      {"digest of 63", &catalog, {short_digest}, std::string(kPayloadMemberText)},
      {"digest with g", &catalog, {letter_g}, std::string(kPayloadMemberText)},
      {"aliases differ only in case", &catalog, {good, same_alias}, std::string(kPayloadMemberText)},
      {"paths differ only in case", &catalog, {good, same_path}, std::string(kPayloadMemberText)},
      {"untimed catalog", &untimed, {good}, std::string(trust::kRequirementText)},
      {"content changed, same size", &catalog, {same_size}, std::string(kPayloadDigestChangedText)},
      {"length changed", &catalog, {longer}, std::string(kPayloadLengthChangedText)},
      {"not a member", &catalog, {good, not_member}, std::string(kMembershipFailedPrefix) + "800B0100)"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto evidence = prove(*each.catalog, each.binaries);
    ASSERT_FALSE(evidence.has_value());
    EXPECT_EQ(evidence.error().text, each.text);
    // Some refusals come before the folder is created and others after. It is not cleared between
    // cases, so once it exists every later case must also leave nothing but the lock.
    if (std::filesystem::exists(auth_folder())) {
      EXPECT_EQ(auth_entries(), std::vector<std::string>{".auth-lock"});
    }
  }
}

TEST_F(NvidiaBinaryTrustTest, ALockWithDataRefusesEveryRun) {
  std::filesystem::create_directories(auth_folder());
  // Proving binaries uses the same folder and lock as proving metadata, so the rule that the lock
  // must be empty holds here too.
  test::write_file(auth_folder() / ".auth-lock", "x");
  const std::string driver = "driver bytes";
  auto evidence = prove(display_catalog({driver}), {hold("Display.Driver/nvlddmkm.sys", driver)});
  ASSERT_FALSE(evidence.has_value());
  EXPECT_EQ(evidence.error().text, kLockNotEmptyText);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
