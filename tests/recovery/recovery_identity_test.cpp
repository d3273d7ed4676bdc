/*
 * These tests feed backup inventories, staged package listings and recorded driver journals, all
 * built in memory, to the checks that tie a recovery to one published INF and one device. An
 * inventory passes through path normalisation, count and size limits, and the selection of the
 * package's own files. The staged package comparison is given the same kind of inventory, and its
 * refusal of an empty one carries the inventory text. Target selection is separate: it looks
 * through the recorded updates for a device key and returns the state before and after the
 * installation. Refusals are compared by their text, so a test also proves which rule answered.
 */
#include "recovery/recovery_identity.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "model/operations/recovery_views.h"

namespace quillet::recovery {
namespace {

// The digest check wants lower-case letters: the same length of 'A' is refused with
// kInvalidEvidenceText below.
const std::string kDigest(64, 'a');

// Cases name just the path when size and digest play no part; the defaults of 10 bytes and kDigest
// then satisfy the other rules, so the path alone decides the answer.
model::BackupFile file(std::string path, std::uint64_t size = 10, std::string sha256 = kDigest) {
  return {.relative_path = std::move(path), .size_bytes = size, .sha256 = std::move(sha256)};
}

// Keys of the map are lower-case, use forward slashes and lose the "backup/oem12/" prefix, so
// "backup\OEM12\Net.INF" becomes "net.inf" with size 5. The oem3 file is valid but belongs to
// another package, so it is missing from the map and still counts towards the inventory limit
// tested next.
TEST(BackupInventory, ThePackageOfOneInfIsMappedAndEveryOtherEntryOnlyCounted) {
  const std::vector<model::BackupFile> inventory = {file("backup\\OEM12\\Net.INF", 5), file("backup/oem12/x/y.sys", 7),
                                                    file("backup/oem3/other.sys", 9)};
  auto map = validate_backup_inventory(inventory, "OEM12.inf");
  ASSERT_TRUE(map) << map.error().text;
  EXPECT_EQ(*map, (PackageMap{{"net.inf", {5, kDigest}}, {"x/y.sys", {7, kDigest}}}));

  std::vector<model::BackupFile> largest(4'096, file("backup/oem3/a.sys"));
  // The index keeps the paths distinct, from a.sys0 to a.sys4095, because a repeated path would be
  // refused for a different reason than the count.
  for (std::size_t at = 0; at < largest.size(); ++at) largest[at].relative_path += std::to_string(at);
  // One entry must belong to oem12, or the full inventory would be refused for holding nothing of
  // this INF.
  largest[0] = file("backup/oem12/a.sys");
  EXPECT_TRUE(validate_backup_inventory(largest, "oem12.inf"));
  // Entry 4,097 crosses the inventory limit although it lies outside the package, so other
  // packages' files count too.
  largest.push_back(file("backup/oem3/b.sys"));
  EXPECT_EQ(validate_backup_inventory(largest, "oem12.inf").error().text, kInvalidInventoryText);

  std::vector<model::BackupFile> widest;
  // f0 to f255 fill the package's own limit of 256. The extra file makes 257, far below the
  // inventory limit of 4,096, so the refusal can come from the package limit alone.
  for (int at = 0; at < 256; ++at) widest.push_back(file("backup/oem12/f" + std::to_string(at)));
  EXPECT_TRUE(validate_backup_inventory(widest, "oem12.inf"));
  widest.push_back(file("backup/oem12/g"));
  EXPECT_EQ(validate_backup_inventory(widest, "oem12.inf").error().text, kPackageBackupLimitText);
}

TEST(BackupInventory, EachBrokenRuleAnswersItsOwnText) {
  struct Case {
    std::string label;
    std::vector<model::BackupFile> inventory;
    std::string inf;
    std::string_view error;
  };
  // In 64 bits 1 + UINT64_MAX wraps to 0, which an unchecked total would take for an empty backup.
  // The overflow text is expected even though this one file is already beyond ten GiB.
  const std::uint64_t largest = UINT64_MAX;
  // Each inventory is meant to break a single rule, since the text is compared exactly. The long
  // path has 13 + 1,012 = 1,025 characters. The ten GiB limit is inclusive of nothing more:
  // 10,737,418,240 bytes plus 1 is refused. The package folder is the INF name without its
  // extension, so "backup/oem12.inf/" is an unknown location.
  const Case cases[] = {
      {"empty", {}, "oem12.inf", kInvalidInventoryText},
      {"not a published INF", {file("backup/oem12/a.sys")}, "net.inf", kInvalidInventoryText},
      {"upper-case digest", {file("backup/oem12/a.sys", 1, std::string(64, 'A'))}, "oem12.inf", kInvalidEvidenceText},
      {"same path in two spellings",
       {file("backup\\OEM12\\x.sys"), file("backup/oem12/X.SYS")},
       "oem12.inf",
       kUnsafeBackupPathText},
      {"device name", {file("backup/oem12/CON")}, "oem12.inf", kUnsafeBackupPathText},
      {"device name with a suffix", {file("backup/oem12/nul.txt")}, "oem12.inf", kUnsafeBackupPathText},
      {"parent folder", {file("backup/oem12/../a.sys")}, "oem12.inf", kUnsafeBackupPathText},
      {"trailing dot", {file("backup/oem12/a.")}, "oem12.inf", kUnsafeBackupPathText},
      {"trailing space", {file("backup/oem12 /a.sys")}, "oem12.inf", kUnsafeBackupPathText},
      {"empty path", {file("")}, "oem12.inf", kUnsafeBackupPathText},
      {"too long", {file("backup/oem12/" + std::string(1'012, 'a'))}, "oem12.inf", kUnsafeBackupPathText},
      {"INF name as folder", {file("backup/oem12.inf/x.sys")}, "oem12.inf", kUnknownBackupLocationText},
      {"outside backup", {file("copy/oem12/x.sys")}, "oem12.inf", kUnknownBackupLocationText},
      {"package folder alone", {file("backup/oem12")}, "oem12.inf", kUnknownBackupLocationText},
      {"overflow", {file("backup/oem12/a", 1), file("backup/oem12/b", largest)}, "oem12.inf", kBackupOverflowText},
      {"over ten GiB",
       {file("backup/oem12/a", 10'737'418'240), file("backup/oem12/b", 1)},
       "oem12.inf",
       kBackupTooLargeText},
      {"nothing of this INF", {file("backup/oem3/a.sys")}, "oem12.inf", kPackageBackupLimitText},
  };
  for (const Case& each : cases) {
    auto refused = validate_backup_inventory(each.inventory, each.inf);
    // The assertion ends the whole test when a case is accepted, so error() is read on refusals
    // alone and later cases do not run.
    ASSERT_FALSE(refused) << each.label;
    EXPECT_EQ(refused.error().text, each.error) << each.label;
  }
}

TEST(StagedPackage, MatchesOnlyTheExactBackedUpFilesOneFolderDeeperAtMost) {
  // These names differ from the backup paths in letter case and separator, so the two match only
  // once both sides are normalised.
  const std::vector<catalog_readers::PackageFileCheck> staged = {
      {.relative_name = "Net.inf", .bytes = 5, .sha256 = kDigest},
      {.relative_name = "x\\y.sys", .bytes = 7, .sha256 = kDigest}};
  EXPECT_TRUE(match_staged_package_backup(std::vector{file("backup/oem12/net.inf", 5), file("backup/oem12/x/y.sys", 7)},
                                          "oem12.inf", staged));
  // The files may share one extra folder, here "pkg". It is left out of the comparison, so
  // "pkg/x/y.sys" still answers to the staged "x\y.sys".
  EXPECT_TRUE(match_staged_package_backup(
      std::vector{file("backup/oem12/pkg/net.inf", 5), file("backup/oem12/pkg/x/y.sys", 7)}, "oem12.inf", staged));

  struct Case {
    std::string label;
    std::vector<model::BackupFile> inventory;
    std::vector<catalog_readers::PackageFileCheck> staged;
  };
  // In the last case A.sys and a.sys fold to one name. Looking up the two staged files one by one
  // would find the single backed-up a.sys twice, so the collision itself has to refuse.
  const Case cases[] = {
      {"another size", {file("backup/oem12/net.inf", 6), file("backup/oem12/x/y.sys", 7)}, staged},
      {"a file fewer", {file("backup/oem12/net.inf", 5)}, staged},
      {"two folders deeper", {file("backup/oem12/a/b/net.inf", 5), file("backup/oem12/a/b/x/y.sys", 7)}, staged},
      {"staged names that collide",
       {file("backup/oem12/a.sys", 5)},
       {{.relative_name = "A.sys", .bytes = 5, .sha256 = kDigest},
        {.relative_name = "a.sys", .bytes = 5, .sha256 = kDigest}}},
  };
  for (const Case& each : cases) {
    auto refused = match_staged_package_backup(each.inventory, "oem12.inf", each.staged);
    ASSERT_FALSE(refused) << each.label;
    EXPECT_EQ(refused.error().text, kStagedPackageDiffersText) << each.label;
  }
  // An inventory that fails its own check keeps that check's text and is not reported as a
  // differing package.
  EXPECT_EQ(match_staged_package_backup({}, "oem12.inf", staged).error().text, kInvalidInventoryText);
}

// A problem code of 0 stands for a healthy device; the "unhealthy before" case passes 28 to be
// refused.
model::DriverState driver(std::string device, std::string inf, std::string version, std::uint32_t problem = 0) {
  return {.device_id = std::move(device),
          .inf = std::move(inf),
          .version = std::move(version),
          .provider = "Maker",
          .problem_code = problem};
}

model::LifecycleUpdate update(std::vector<model::DriverState> before, std::vector<model::DriverState> after) {
  model::LifecycleUpdate recorded;
  recorded.before_state = std::move(before);
  recorded.after_state = std::move(after);
  return recorded;
}

// The key is derived from the device ID as first spelled, while the installed state carries the ID
// in lower case. Selection must find both, so letter case cannot matter.
TEST(RecoveryTarget, TheOneRecordedDeviceIsChosenByItsKey) {
  const std::string device = "PCI\\VEN_8086&DEV_15F3\\3&11583659&0&C8";
  const std::string key = model::recovery_target_key(device);
  const auto previous = driver(device, "oem7.inf", "1.0.0.0");
  const auto installed = driver(base::ascii_lower(device), "oem12.inf", "2.0.0.0");
  const auto other = driver("PCI\\VEN_1\\1", "oem3.inf", "1.0.0.0");

  model::SourceJournal journal;
  // The target sits in the second update, so the search has to go past a record that holds just
  // another device.
  journal.updates = {update({other}, {other}), update({previous}, {installed})};
  auto chosen = select_recovery_target(journal, key);
  ASSERT_TRUE(chosen) << chosen.error().text;
  EXPECT_EQ(chosen->previous, previous);
  EXPECT_EQ(chosen->installed, installed);

  struct Case {
    std::string label;
    std::vector<model::LifecycleUpdate> updates;
    std::string error;
  };
  // In the first case the first update alone would be a valid answer. The second names the device
  // again with no state after it, and selection refuses instead of taking the first match. The
  // two-state case repeats the identical state, so even equal duplicates are not unique.
  const Case cases[] = {
      {"repeated after a valid record",
       {update({previous}, {installed}), update({previous}, {})},
       std::string(kRepeatedTargetText)},
      {"no post-install state", {update({previous}, {other})}, std::string(kNoUniquePostInstallText)},
      {"two post-install states", {update({previous}, {installed, installed})}, std::string(kNoUniquePostInstallText)},
      {"unhealthy before",
       {update({driver(device, "oem7.inf", "1.0.0.0", 28)}, {installed})},
       "The previous recorded driver did not have a healthy device state."},
      {"absent", {update({other}, {other})}, std::string(kTargetNotRecordedText)},
  };
  for (const Case& each : cases) {
    journal.updates = each.updates;
    auto refused = select_recovery_target(journal, key);
    ASSERT_FALSE(refused) << each.label;
    EXPECT_EQ(refused.error().text, each.error) << each.label;
  }
}

}  // namespace
}  // namespace quillet::recovery
