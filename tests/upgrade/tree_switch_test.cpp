/*
 * Exercises moving whole application trees between the application, payload and previous slots,
 * and the recovery, restore, registration and cleanup steps around such moves. reset() lays out an
 * old installation, a staged candidate and a written intent; the tests then drive context_ through
 * the code under test and compare the resulting folders with the manifests in intent_. Interrupted
 * transfers are built by hand from journal files and plain renames, so recovery is judged on what
 * lies on disk. The context keeps the moved executable held after a transfer, until
 * close_held_handles() lets it go.
 */
#include "upgrade/tree_switch.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "broker/installation_fixture.h"
#include "broker/uninstall_entry.h"
#include "platform/linux/test_seams.h"
#include "platform/object_security.h"
#include "support/result_text.h"
#include "upgrade/installed_check.h"
#include "upgrade/native_files.h"

namespace quillet::upgrade {
namespace {

using test::error_of;

constexpr std::string_view kOldFolder = "C:\\Program Files\\Quillet Driver";
constexpr std::string_view kUpgradeFolder = "C:\\Program Files\\Quillet Driver Upgrade";

model::upgrade::Entry entry_of(std::string name, std::string_view bytes) {
  return {std::move(name), bytes.size(), base::sha256_hex(bytes)};
}

// The old application installed and an upgrade journaled towards a staged candidate, over the
// machine root's Program Files; the publisher check passes every file, the tree rules are the point.
class TreeSwitchTest : public test::InstallationMachine {
 public:
  // The members below are already built when this body runs, so reset() can use intent_, files_
  // and context_. The fatal assertion sits in reset() because GoogleTest allows those only in
  // functions returning void, which a constructor is not.
  TreeSwitchTest() { reset(); }

  void reset() {
    std::filesystem::remove_all(host("C:\\Program Files"));
    // The contents repeat the prefixes given to build(), so the trees on disk match the two
    // manifests of intent_. A change to either prefix has to be made in both places.
    for (const auto& entry : intent_.previous.files) make_file(old_path(entry.name), "old " + entry.name);
    for (const auto& entry : intent_.candidate.files) {
      make_file(std::string(kUpgradeFolder) + "\\payload\\" + entry.name, "new " + entry.name);
    }
    // Handles left by an earlier case are dropped before the next case's intent is written.
    context_.close_held_handles();
    ASSERT_TRUE(write_upgrade_intent(files_, intent_));
  }

  static std::string old_path(std::string_view name) { return std::string(kOldFolder) + "\\" + std::string(name); }
  static std::string upgrade_path(std::string_view name) {
    return std::string(kUpgradeFolder) + "\\" + std::string(name);
  }

  // The image transfer to `previous` stopped after its first rename, or after its second.
  void cut_transfer(bool folder_moved) {
    // The imitated order is journal first, then the executable out to moving-image.exe, then the
    // folder to previous. The executable is therefore already missing from the folder when the
    // folder moves.
    ASSERT_TRUE(write_upgrade_journal_file(files_, kMovePreviousFileName, *upgrade_marker_text(intent_)));
    std::filesystem::rename(host(old_path("Quillet Driver.exe")), host(upgrade_path("moving-image.exe")));
    if (folder_moved) std::filesystem::rename(host(kOldFolder), host(upgrade_path("previous")));
  }

  // Prefix and name together are a file's content. Both prefixes are four bytes, so Quillet
  // Driver.exe is 4 + 18 = 22 bytes in either build and only the digest tells old from new.
  static Manifest build(std::string version, std::string_view prefix) {
    Manifest manifest{std::move(version), {}};
    for (const char* name : {"Quillet Driver.exe", "core.dll", "uninstall.exe"}) {
      manifest.files.push_back(entry_of(name, std::string(prefix) + name));
    }
    return manifest;
  }

  Intent intent_{1, build("2.0.9", "old "), build("2.1.0", "new ")};
  // Must stay declared ahead of context_, which is initialised from it; members are built in
  // declaration order.
  NativeTransactionFiles files_{"C:\\Program Files"};
  UpgradeContext context_{
      .program_files = "C:\\Program Files",
      .files = files_,
      .thumbprint = "",
      .publisher = [](std::string_view, const platform::FileHandle&) -> Result<void> { return {}; }};
};

TEST_F(TreeSwitchTest, SwitchesTheApplicationFolderThroughTheImageTransfer) {
  auto moved = switch_application_trees(context_, UpgradeSlot::application, UpgradeSlot::previous);
  ASSERT_TRUE(moved) << error_of(moved);
  // A finished transfer leaves no journal behind, so a later recovery finds no transfer to resume.
  EXPECT_FALSE(std::filesystem::exists(host(upgrade_path("move-previous"))));
  // The moved executable stays held, so the old application cannot start until the run lets go.
  EXPECT_FALSE(can_replace(upgrade_path("previous\\Quillet Driver.exe")));
  context_.close_held_handles();
  EXPECT_TRUE(require_tree_match(context_.tree_of(UpgradeSlot::previous), intent_.previous, context_.publisher));

  ASSERT_TRUE(switch_application_trees(context_, UpgradeSlot::payload, UpgradeSlot::application));
  EXPECT_TRUE(require_tree_match(context_.tree_of(UpgradeSlot::application), intent_.candidate, context_.publisher));
  // The application slot now holds the candidate, and an occupied destination is refused rather
  // than replaced.
  EXPECT_EQ(error_of(switch_application_trees(context_, UpgradeSlot::previous, UpgradeSlot::application)),
            "Upgrade destination already exists.");
}

TEST_F(TreeSwitchTest, RefusesToMoveARunningApplication) {
  // This handle lives to the end of the test and plays the part of the running program. The
  // refusal has to leave the executable in place and no transfer journal behind.
  auto running = platform::hold_object(old_path("Quillet Driver.exe"), false);
  ASSERT_TRUE(running);
  EXPECT_EQ(error_of(switch_application_trees(context_, UpgradeSlot::application, UpgradeSlot::previous)),
            "Close Quillet Driver before installing or recovering this update.");
  EXPECT_TRUE(std::filesystem::exists(host(old_path("Quillet Driver.exe"))));
  EXPECT_FALSE(std::filesystem::exists(host(upgrade_path("move-previous"))));
}

// A transfer cut off at each point is finished or undone from the files alone; anything that is
// not exactly the journaled transfer stops the recovery before a file moves.
TEST_F(TreeSwitchTest, RecoversAnInterruptedImageTransferOnlyFromItsOwnJournal) {
  struct Case {
    std::string_view label;
    std::function<void(TreeSwitchTest&)> cut;
    std::string_view error;
    // The slot in which the old build must stand whole after a successful recovery. Cases that
    // expect an error end before it is read.
    UpgradeSlot complete;
  };
  // The first three cases are recoverable. While the folder is still in place the transfer is
  // undone and the old build ends in application; once the folder has moved the transfer is
  // finished and the build ends in previous, with its executable back inside.
  const Case cases[] = {
      {"journal written, nothing moved",
       [](TreeSwitchTest& t) {
         ASSERT_TRUE(write_upgrade_journal_file(t.files_, kMovePreviousFileName, *upgrade_marker_text(t.intent_)));
       },
       "", UpgradeSlot::application},
      {"executable out", [](TreeSwitchTest& t) { t.cut_transfer(false); }, "", UpgradeSlot::application},
      {"folder moved", [](TreeSwitchTest& t) { t.cut_transfer(true); }, "", UpgradeSlot::previous},
      {"changed image",
       [](TreeSwitchTest& t) {
         t.cut_transfer(true);
         // Only the last letter differs, so the image keeps the manifest's 22 bytes and it takes
         // the digest to refuse it.
         t.make_file(upgrade_path("moving-image.exe"), "old Quillet Driver.exF");
       },
       "Moving image hash mismatch.", UpgradeSlot::previous},
      {"image of another size",
       [](TreeSwitchTest& t) {
         t.cut_transfer(true);
         // One added byte makes 23 against the manifest's 22. The digest differs too, but the size
         // is what gets reported.
         t.make_file(upgrade_path("moving-image.exe"), "old Quillet Driver.exe!");
       },
       "Moving image size mismatch.", UpgradeSlot::previous},
      {"unjournaled image",
       [](TreeSwitchTest& t) {
         t.cut_transfer(false);
         // The files left are those of the recoverable "executable out" case, so the missing
         // journal alone makes the recovery stop.
         std::filesystem::remove(t.host(upgrade_path("move-previous")));
       },
       "Unjournaled moving image; recovery stopped.", UpgradeSlot::application},
      {"journal of another transaction",
       [](TreeSwitchTest& t) {
         Intent other = t.intent_;
         // The journal has the right name and no file has moved; only the candidate version behind
         // its marker differs, 2.2.0 against 2.1.0. Being present is not enough, the marker has to
         // belong to this intent.
         other.candidate.version = "2.2.0";
         ASSERT_TRUE(write_upgrade_journal_file(t.files_, kMovePreviousFileName, *upgrade_marker_text(other)));
       },
       "Invalid image-transfer journal.", UpgradeSlot::application},
      {"both journals",
       [](TreeSwitchTest& t) {
         ASSERT_TRUE(write_upgrade_journal_file(t.files_, kMovePreviousFileName, *upgrade_marker_text(t.intent_)));
         ASSERT_TRUE(write_upgrade_journal_file(t.files_, kMoveCandidateFileName, *upgrade_marker_text(t.intent_)));
       },
       "Conflicting image-transfer journals.", UpgradeSlot::application},
      {"extra file in the moved folder",
       [](TreeSwitchTest& t) {
         t.cut_transfer(true);
         t.make_file(upgrade_path("previous\\extra.dll"), "extra");
       },
       "Interrupted image transfer has unexpected directory contents.", UpgradeSlot::previous},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    reset();
    item.cut(*this);
    const auto recovered = recover_image_transfer(context_, intent_);
    EXPECT_EQ(error_of(recovered), item.error);
    if (!item.error.empty()) continue;
    EXPECT_TRUE(require_tree_match(context_.tree_of(item.complete), intent_.previous, context_.publisher));
    // Success also means that the journal and the parked executable are gone, whichever way the
    // recovery went.
    for (const char* name : {"move-previous", "moving-image.exe"}) {
      EXPECT_FALSE(std::filesystem::exists(host(upgrade_path(name)))) << name;
    }
  }
}

TEST_F(TreeSwitchTest, RestoresThePreviousApplicationFromASwitchedTransaction) {
  ASSERT_TRUE(switch_application_trees(context_, UpgradeSlot::application, UpgradeSlot::previous));
  context_.close_held_handles();
  ASSERT_TRUE(switch_application_trees(context_, UpgradeSlot::payload, UpgradeSlot::application));
  // No uninstall key is held here, so the restore stops at the registration, with the trees back.
  EXPECT_EQ(error_of(restore_previous_application(context_, intent_)), "Missing application registration");
  context_.close_held_handles();
  // The candidate goes back to payload instead of being deleted, and both trees still match their
  // manifests although the restore as a whole reported an error.
  EXPECT_TRUE(require_tree_match(context_.tree_of(UpgradeSlot::application), intent_.previous, context_.publisher));
  EXPECT_TRUE(require_tree_match(context_.tree_of(UpgradeSlot::payload), intent_.candidate, context_.publisher));
  EXPECT_FALSE(std::filesystem::exists(host(upgrade_path("previous"))));
}

// The entry's update stopped at each of its registry calls, as a crash there would stop it: the
// entry still describes the old build whole, in the form the next start's comparison accepts.
TEST_F(TreeSwitchTest, TheUninstallEntryDescribesTheOldBuildOrTheNewOneNeverAMix) {
  // Differs from the folder a completed update records, so both folder and version change on
  // success and a half-applied update would show in one of them.
  constexpr std::string_view kLegacyFolder = "C:\\Program Files\\Harnel";
  constexpr std::uint32_t kDeviceError = 1117;
  auto key = broker::restore_uninstall_entry(kLegacyFolder, intent_.previous.version);
  ASSERT_TRUE(key) << error_of(key);
  context_.uninstall_key = std::move(*key);
  const auto entry = [this] { return broker::compare_uninstall_entry(*context_.uninstall_key, "C:\\Program Files"); };
  const struct {
    std::string_view call;
    int nth;
  } cuts[] = {{"RegSetValueExW", 1}, {"RegSetValueExW", 2}, {"RegSetValueExW", 3}, {"CommitTransaction", 1}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(std::string(cut.call) + " " + std::to_string(cut.nth));
    {
      // The inner block ends the hook's life before the entry is read back, and gives each cut a
      // fresh count.
      int seen = 0;
      platform::test_seam::RegistryCallHook hook([&](std::string_view call) -> std::uint32_t {
        // Only calls of the wanted name are counted. For RegSetValueExW and 2, the first such call
        // gets 0, the second gets 1117, and calls of other names leave seen alone.
        return call == cut.call && ++seen == cut.nth ? kDeviceError : 0;
      });
      EXPECT_FALSE(update_uninstall_version(context_, intent_.candidate.version));
    }
    const auto old_entry = entry();
    ASSERT_TRUE(old_entry) << error_of(old_entry);
    EXPECT_EQ(old_entry->display_version, intent_.previous.version);
    EXPECT_EQ(old_entry->installation_folder, kLegacyFolder);
  }

  // The same update runs without a hook on the key that went through the four failed attempts, so
  // a failure must leave the key fit for another try.
  ASSERT_TRUE(update_uninstall_version(context_, intent_.candidate.version));
  const auto new_entry = entry();
  ASSERT_TRUE(new_entry) << error_of(new_entry);
  EXPECT_EQ(new_entry->display_version, intent_.candidate.version);
  EXPECT_EQ(new_entry->installation_folder, kOldFolder);
}

TEST_F(TreeSwitchTest, DeletesAStagedTreeOnlyWhenEveryFileIsTheManifests) {
  // Seven bytes stand in place of the manifest's twelve. One wrong file has to stop the removal,
  // and uninstall.exe, which still matches, must survive it.
  make_file(upgrade_path("payload\\core.dll"), "changed");
  EXPECT_EQ(error_of(remove_staged_tree(context_, UpgradeSlot::payload, intent_.candidate)),
            "Unexpected or changed rollback file; cleanup stopped before deleting files.");
  EXPECT_TRUE(std::filesystem::exists(host(upgrade_path("payload\\uninstall.exe"))));

  make_file(upgrade_path("payload\\core.dll"), "new core.dll");
  ASSERT_TRUE(remove_staged_tree(context_, UpgradeSlot::payload, intent_.candidate));
  EXPECT_FALSE(std::filesystem::exists(host(upgrade_path("payload"))));
  // Removing a tree that is already gone counts as success, so the cleanup can be repeated.
  EXPECT_TRUE(remove_staged_tree(context_, UpgradeSlot::payload, intent_.candidate));
}

}  // namespace
}  // namespace quillet::upgrade
