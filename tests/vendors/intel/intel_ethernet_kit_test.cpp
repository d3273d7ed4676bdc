/*
 * Runs the offline kit workflow across two simulated machines: a request written from the target's
 * inventory is reviewed on the connected PC, exported as a folder with the archive and a manifest,
 * and verified back on the target. The fixture switches machines through an environment variable,
 * answers dialogs from stored values and serves the archive locally. Answers must be set before
 * the call that opens the dialog, and an export needs the id of a review kept by the same
 * EthernetKitOperations object. Other tests cover altered kits, failed or killed exports, expiry
 * and exclusions.
 */
#include "vendors/intel/intel_ethernet_kit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "downloads/cache_files.h"
#include "json/record.h"
#include "offline/kit_files.h"
#include "offline/offline_inventory.h"
#include "platform/linux/standin/machine_root.h"
#include "support/counting_uuids.h"
#include "support/fake_source_host.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "support/trust_fixtures.h"
#include "vendors/common/source_frame.h"
#include "vendors/intel/intel_archive_fixture.h"

namespace quillet::vendors::intel {
namespace {

namespace fs = std::filesystem;
using test::intel::facts_of;
using test::intel::good_archive;
using test::intel::kArchivePath;

constexpr std::string_view kArchive = "Wired_driver_31.3_x64.zip";
constexpr std::string_view kManifest = "manifest.json";
// Used as the folder dialog's failure and expected back word for word, both in the export's error
// and in the activity record.
constexpr std::string_view kFolderCancelled = "Folder selection cancelled.";
constexpr std::uint64_t kStartTime = test_support::kSourceStartTime;

// An I225-V on an older driver than the bundle's, as the target PC lists it.
model::Device i225(std::string driver_version = "2.1.4.3") {
  return model::Device{
      .id = "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03\\4&1",
      .name = "Intel(R) Ethernet Controller (3) I225-V",
      .device_class = "Net",
      .manufacturer = "Intel",
      .hardware_ids = {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03", "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086",
                       "PCI\\VEN_8086&DEV_15F3&CC_020000", "PCI\\VEN_8086&DEV_15F3&CC_0200"},
      .driver_version = std::move(driver_version),
      .provider = "Intel",
      .present = true};
}

model::Inventory target_pc(std::uint64_t scanned_at, model::Device adapter = i225()) {
  // The keyboard makes the review pick out the network adapter among other devices. It comes
  // first, so the adapter is devices[1], an index the exclusion test relies on.
  model::Device keyboard{.id = "HID\\VID_046D\\1",
                         .name = "Keyboard",
                         .device_class = "Keyboard",
                         .manufacturer = "Logi",
                         .hardware_ids = {"HID\\VID_046D"},
                         .present = true};
  return model::Inventory{.machine = {.manufacturer = "Maker",
                                      .model = "Desk 1",
                                      .os = "Microsoft Windows 11 Pro",
                                      .build = 22631,
                                      .architecture = "x64"},
                          .devices = {keyboard, std::move(adapter)},
                          .scanned_at = scanned_at};
}

// Names that start with a dot are listed too, so the hidden working folder of an export shows up
// here. Subfolders are named but not entered.
std::set<std::string> entries_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The target PC without a network and the connected PC, each a machine root
// whose drive C is a folder and whose trust store trusts the test authority;
// the Intel mirror is the local HTTPS server and the application's host is kept in memory.
class EthernetKit : public ::testing::Test {
 protected:
  EthernetKit() {
    // Both roots get their drive and trust store up front, because a test later moves between them
    // by changing nothing but the environment variable.
    for (const test::TempFolder* machine : {&target, &connected}) {
      fs::create_directories(machine->path() / "drive_c");
      test::install_trust_store(machine->path(), test::TestPki::shared());
    }
    work_on(target);
    // The scan is ten seconds old, recent enough for verification, which refuses one of 601
    // seconds.
    inventory = target_pc(kStartTime - 10);
    server.script(std::string(kArchivePath), [this](const test::LoggedRequest&) {
      const std::lock_guard guard(mutex);
      // The cancel is requested before the response is returned, so it always falls after the
      // export has sent its request and before the archive's body reaches it.
      if (cancel_while_serving) host.request_cancel();
      return response;
    });
  }
  // The variable belongs to the whole process, so a later test would otherwise inherit this test's
  // machine root.
  ~EthernetKit() override { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  // Only the machine root moves. The inventory, host and ethernet_kit stay the same objects, so a
  // test that wants other devices has to change inventory itself.
  static void work_on(const test::TempFolder& machine) {
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine.path().c_str(), 1);
  }
  static fs::path folder_on(const test::TempFolder& machine, std::string_view name) {
    const fs::path folder = machine.path() / "drive_c" / name;
    fs::create_directories(folder);
    return folder;
  }
  void serve(test::ScriptedResponse scripted) {
    const std::lock_guard guard(mutex);
    response = std::move(scripted);
  }

  // The request the target's inventory export writes of its devices, carried to the connected PC,
  // where the next step runs.
  fs::path carried_request() {
    const auto request = offline::write_offline_inventory(inventory, machine.clock.now_unix_seconds());
    EXPECT_TRUE(request) << request.error().text;
    work_on(connected);
    const fs::path carried = folder_on(connected, "Transfer") / "request.json";
    // EXPECT_TRUE records a failure and carries on, and GoogleTest's ASSERT macros cannot be used
    // in a function that returns a value. value_or therefore avoids reading a missing result, here
    // and in reviewed().
    test::write_file(carried, request.value_or(""));
    return carried;
  }
  // The review of that request on the connected PC.
  EthernetKitResult reviewed() {
    // carried_request() also switches to the connected PC, and that switch outlasts this function.
    // Tests that go on to verify a kit call work_on(target) first.
    open_answer = carried_request();
    const auto review = ethernet_kit.review_ethernet_kit(host);
    EXPECT_TRUE(review) << review.error().text;
    return review.value_or(EthernetKitResult{});
  }
  // Whether no operation held the slot while a dialog was open.
  void note_dialog() { dialogs_free_of_operations = dialogs_free_of_operations && !host.running(); }

  test::TempFolder target;
  test::TempFolder connected;
  test_support::SourceMachine machine;
  // The host shares machine's clock, so advancing machine.clock is enough to let a kept review
  // expire.
  test::FakeSourceHost host{machine.app_dir(), machine.clock, machine.uuids};
  // The devices the PC at hand lists.
  model::Inventory inventory;
  test::HttpsTestServer server;
  test::TestNetworkPolicy network{server};
  const IntelEthernetKitFacts facts = facts_of(good_archive());
  std::mutex mutex;
  test::ScriptedResponse response{.body = good_archive()};
  bool cancel_while_serving = false;
  // Both answers start as failures, so a dialog that a test did not prepare for looks like one the
  // user cancelled.
  Result<fs::path> open_answer = fail("File selection cancelled or the picker was unavailable.");
  Result<fs::path> folder_answer = fail(kFolderCancelled);
  std::vector<std::string> titles;
  // Once false, this stays false, because note_dialog() combines each new observation with the old
  // value. A single dialog opened during an operation is enough to fail the check.
  bool dialogs_free_of_operations = true;
  Result<fs::path> pick_json_file(std::string_view title) {
    note_dialog();
    titles.emplace_back(title);
    return open_answer;
  }
  // Declared last because it refers to network, facts and other members, which must exist before
  // it and be destroyed after it. The inventory lambda reads the member at each call, so a test
  // can change the PC's devices between two steps.
  EthernetKitOperations ethernet_kit{
      {.network = network,
       .collect_inventory = [this] { return Result<model::Inventory>(inventory); },
       .pick_folder = [this](std::string_view title) -> Result<fs::path> {
         note_dialog();
         titles.emplace_back(title);
         return folder_answer;
       },
       .pick_json_file = [this](std::string_view title) { return pick_json_file(title); },
       .facts = &facts}};
};

TEST_F(EthernetKit, ARequestFromTheTargetBecomesAKitOnAConnectedPcThatTheTargetVerifies) {
  const EthernetKitResult review = reviewed();
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(review.id.size(), 36u);
  EXPECT_EQ(review.model, "Desk 1");
  ASSERT_EQ(review.adapters.size(), 1u);
  EXPECT_FALSE(review.adapters[0].model.starts_with("Intel ")) << review.adapters[0].model;
  EXPECT_EQ(review.size_bytes, good_archive().size());
  EXPECT_EQ(review.file_name, kArchive);
  EXPECT_EQ(review.directory, std::nullopt);

  folder_answer = folder_on(connected, "USB");
  const auto kit = ethernet_kit.export_ethernet_kit(host, review.id);
  ASSERT_TRUE(kit) << kit.error().text;
  ASSERT_TRUE(kit->directory);
  const fs::path kit_folder = *kit->directory;
  EXPECT_EQ(kit_folder.parent_path(), *folder_answer);
  EXPECT_TRUE(kit_folder.filename().string().starts_with("EthernetKit-")) << kit_folder;
  // The exact set shows that no temporary file stays beside the archive and the manifest.
  EXPECT_EQ(entries_in(kit_folder), (std::set<std::string>{std::string(kArchive), std::string(kManifest)}));
  EXPECT_EQ(test::read_file(kit_folder / kArchive), good_archive());
  const std::string manifest = test::read_file(kit_folder / kManifest);
  // The configuration value is not computed here, so the text before it and the text after it are
  // checked separately. Together they fix the key order and the pinned digest.
  EXPECT_TRUE(manifest.starts_with(R"({"kind":"quilletDriverIntelEthernetV1","configuration":")")) << manifest;
  EXPECT_TRUE(manifest.ends_with(R"(","archiveSha512":")" + facts.sha512 + "\"}")) << manifest;
  EXPECT_EQ(host.newest_activity(), "") << "successes record nothing";
  EXPECT_EQ(ethernet_kit.export_ethernet_kit(host, review.id).error().text, kOpenRequestAgainText)
      << "a review yields one kit";

  work_on(target);
  const fs::path usb = folder_on(target, "USB");
  // Without any options fs::copy copies the files directly inside a folder but no nested folders,
  // which is enough for a kit's two files.
  fs::copy(kit_folder, usb / kit_folder.filename());
  open_answer = usb / kit_folder.filename() / kManifest;
  const auto verified = ethernet_kit.verify_ethernet_kit(host);
  ASSERT_TRUE(verified) << verified.error().text;
  EXPECT_EQ(verified->id, "");
  EXPECT_EQ(json::write(verified->adapters), json::write(review.adapters));
  EXPECT_EQ(verified->directory, (usb / kit_folder.filename()).string());
  // Four calls were made but three dialogs opened: the second export of the spent review was
  // refused before it asked for a folder.
  EXPECT_EQ(titles, (std::vector<std::string>{std::string(kEthernetRequestTitle), std::string(kEthernetFolderTitle),
                                              std::string(offline::kKitManifestTitle)}));
  EXPECT_TRUE(dialogs_free_of_operations) << "no dialog opens while an operation holds the slot";
}

TEST_F(EthernetKit, ATamperedKitIsRefusedNamingWhatChangedAndChangesNothing) {
  const EthernetKitResult review = reviewed();
  folder_answer = folder_on(connected, "USB");
  const auto kit = ethernet_kit.export_ethernet_kit(host, review.id);
  ASSERT_TRUE(kit) << kit.error().text;
  const fs::path original = *kit->directory;
  const std::string manifest = test::read_file(original / kManifest);
  std::string changed_archive = good_archive();
  // One flipped bit leaves the size as it was, so the digest has to reveal the change.
  changed_archive[changed_archive.size() / 2] ^= 1;
  std::string other_configuration = manifest;
  // The search text is 16 characters long, 13 for the word and 3 for the quotes and colon, so the
  // offset lands on the first character of the value. Changing only that character keeps the
  // manifest readable, and it is refused as belonging to another target instead of as malformed.
  other_configuration[other_configuration.find("configuration\":\"") + 16] ^= 1;
  work_on(target);
  inventory = target_pc(kStartTime - 10);
  model::Inventory current_driver = target_pc(kStartTime - 10, i225("99.0.0.0"));

  // The first six cases change files in the copied kit; the last three leave the kit alone and
  // change the PC's inventory or settings. The old scan lies 601 seconds back, one second more
  // than ten minutes.
  const struct {
    const char* what;
    std::function<void(const fs::path& kit)> change;
    std::string_view text;
  } cases[] = {
      {"a changed archive", [&](const fs::path& kit) { test::write_file(kit / kArchive, changed_archive); },
       vendors::intel::kEthernetDigestText},
      {"a manifest for another target",
       [&](const fs::path& kit) { test::write_file(kit / kManifest, other_configuration); },
       "This Ethernet kit does not match the current PC and supported driver package."},
      {"a manifest with another key",
       [&](const fs::path& kit) {
         // Drops the closing brace so that a fourth key can be added, leaving valid JSON with one
         // key too many.
         test::write_file(kit / kManifest, manifest.substr(0, manifest.size() - 1) + R"(,"extra":"x"})");
       },
       "Select manifest.json from an Intel Ethernet kit."},
      {"a manifest over its limit",
       [&](const fs::path& kit) {
         // Pads with spaces to 4,097 bytes in total, whatever the manifest's own length, so the
         // content stays valid and the size alone is at fault.
         test::write_file(kit / kManifest, manifest + std::string(4'097 - manifest.size(), ' '));
       },
       offline::kKitFileTooLargeText},
      {"an extra file", [&](const fs::path& kit) { test::write_file(kit / "notes.txt", ""); }, kExtraKitFilesText},
      {"no archive", [&](const fs::path& kit) { fs::remove(kit / kArchive); }, downloads::kCannotOpenExclusiveText},
      {"a scan of eleven minutes ago", [&](const fs::path&) { inventory = target_pc(kStartTime - 601); },
       offline::kStaleEvidenceText},
      {"an adapter whose driver is current", [&](const fs::path&) { inventory = current_driver; },
       kNoEthernetAdapterText},
      {"an adapter the user ignored here",
       [&](const fs::path&) {
         // The ignored id is in lower case while the device reports upper case, so the match has
         // to disregard case. The loop does not undo this setting, so the case has to stay last.
         host.settings_value.ignored_devices = {"pci\\ven_8086&dev_15f3&subsys_00008086&rev_03\\4&1"};
       },
       kEthernetExcludedText},
  };
  int copy = 0;
  for (const auto& each : cases) {
    // Undoes the inventory change of the case before, and the numbered folder below gives each
    // case an untouched copy of the kit.
    inventory = target_pc(kStartTime - 10);
    const fs::path kit_copy = folder_on(target, "Kits") / std::to_string(++copy);
    fs::copy(original, kit_copy);
    each.change(kit_copy);
    // Taken after the change, so the comparison at the end shows what verification itself added or
    // removed.
    const std::set<std::string> before = entries_in(kit_copy);
    open_answer = kit_copy / kManifest;

    const auto verified = ethernet_kit.verify_ethernet_kit(host);

    ASSERT_FALSE(verified) << each.what;
    EXPECT_EQ(verified.error().text, each.text) << each.what;
    // An activity entry reads as category, label, text and outcome, joined by bars. The user's
    // message and the recorded one must be the same.
    EXPECT_EQ(host.newest_activity(),
              "offline-review|" + std::string(kEthernetVerifyLabel) + "|" + std::string(each.text) + "|failed")
        << each.what;
    EXPECT_EQ(entries_in(kit_copy), before) << each.what;
  }
}

TEST_F(EthernetKit, AFailedKitLeavesNoFolderBehindAndKeepsItsReviewForAnotherTry) {
  const EthernetKitResult review = reviewed();
  const fs::path usb = folder_on(connected, "USB");
  std::string damaged = good_archive();
  // The damaged archive keeps its length, so the export fails on the digest after the whole
  // transfer, when a working folder already has files to clean up.
  damaged[10] ^= 1;
  // An empty text means that the case does not fix the message, as for the cancel; it still
  // requires a failure, an empty folder and a download entry.
  const struct {
    const char* what;
    test::ScriptedResponse served;
    bool cancel;
    std::string_view text;
  } cases[] = {
      {"an archive that is not the pinned one", {.body = damaged}, false, vendors::intel::kEthernetDigestText},
      {"a missing archive", {.status = 404, .body = "gone"}, false, vendors::intel::kEthernetResponseText},
      {"a cancel during the download", {.body = good_archive()}, true, ""},
  };
  folder_answer = usb;
  for (const auto& each : cases) {
    serve(each.served);
    cancel_while_serving = each.cancel;

    const auto kit = ethernet_kit.export_ethernet_kit(host, review.id);

    ASSERT_FALSE(kit) << each.what;
    if (!each.text.empty()) {
      EXPECT_EQ(kit.error().text, each.text) << each.what;
    }
    EXPECT_TRUE(entries_in(usb).empty()) << each.what << ": " << kit.error().text;
    EXPECT_TRUE(host.newest_activity().starts_with("download|" + std::string(kEthernetExportLabel) + "|")) << each.what;
  }
  cancel_while_serving = false;
  serve({.body = good_archive()});
  // The same review id still works after three failed exports, so only a successful one uses the
  // review up.
  const auto again = ethernet_kit.export_ethernet_kit(host, review.id);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(entries_in(usb).size(), 1u);
}

// An export killed once its archive has arrived leaves no folder under a kit's
// name, and the next export into the same folder removes what it left.
TEST_F(EthernetKit, AKilledExportLeavesNoKitAndTheNextExportRemovesWhatItLeft) {
  const EthernetKitResult review = reviewed();
  // The child process calls write_ethernet_kit directly, below the level that looks up reviews by
  // id, so it needs the review itself.
  const std::optional<EthernetReview> kept = ethernet_kit.kept_review(review.id);
  ASSERT_TRUE(kept);
  const fs::path usb = folder_on(connected, "USB");
  const std::uint64_t now = machine.clock.now_unix_seconds();

  // A separate process is needed because the kill must end the export without ending the test.
  // fork() carries over only the calling thread, so the child's request is answered by the server
  // still running in the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // If the child reached _exit(0), the kill would not have happened, and the WIFSIGNALED check in
  // the parent would fail. _exit also skips the destructors and exit handlers that are the
  // parent's business.
  if (child == 0) {
    const std::atomic<bool> never{false};
    const EthernetKitWriter writer{.network = network,
                                   .cancel = never,
                                   .progress =
                                       [](std::uint64_t done, std::uint64_t total) {
                                         // SIGKILL cannot be caught, so no destructor or cleanup
                                         // code runs. It strikes when the last byte is reported,
                                         // with the archive in place but the kit not yet finished.
                                         if (done == total) ::raise(SIGKILL);
                                       },
                                   .facts = facts,
                                   .uuids = machine.uuids};
    (void)write_ethernet_kit(*kept, usb, now, writer);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::set<std::string> left = entries_in(usb);
  ASSERT_EQ(left.size(), 1u);
  // The leading dot marks the working name, so the unfinished folder cannot be mistaken for a kit.
  EXPECT_TRUE(left.begin()->starts_with(".EthernetKit-")) << *left.begin();

  folder_answer = usb;
  // The child drew from its own copy of the id source, which did not advance the parent's. Without
  // this extra draw the next export would get the id already used in the leftover folder's name,
  // and the test would not show a cleanup of a differently named folder.
  ASSERT_TRUE(machine.uuids.next_v4()) << "the child drew the first name";
  const auto kit = ethernet_kit.export_ethernet_kit(host, review.id);

  ASSERT_TRUE(kit) << kit.error().text;
  EXPECT_EQ(entries_in(usb), std::set<std::string>{fs::path(*kit->directory).filename().string()});
}

// Builds before the hidden name wrote a kit under its visible name, so one
// they were killed in left a visible folder with part of the archive and no
// receipt, which every build writes last. The next export removes such a
// folder; a finished kit, and a folder holding a file of the user's, stay.
TEST_F(EthernetKit, TheNextExportRemovesAnUnfinishedKitAnOlderBuildLeftVisible) {
  const EthernetKitResult review = reviewed();
  const fs::path usb = folder_on(connected, "USB");
  // All three names have the form of a real kit and differ only in one digit, so the contents
  // alone must decide which folder goes.
  const fs::path older = usb / "EthernetKit-0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const fs::path finished = usb / "EthernetKit-1a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const fs::path users = usb / "EthernetKit-2a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  fs::create_directories(older);
  test::write_file(older / std::string(kArchive), "PK partial");
  fs::create_directories(finished);
  test::write_file(finished / std::string(kArchive), "PK whole");
  // The manifest holds just an empty object, so its presence is what marks the folder as finished,
  // not a valid receipt inside it.
  test::write_file(finished / std::string(kManifest), "{}");
  fs::create_directories(users);
  test::write_file(users / std::string(kArchive), "PK partial");
  // This folder lacks a manifest, like the one to be removed; the extra file is the only thing
  // that must save it.
  test::write_file(users / "notes.txt", "mine");

  folder_answer = usb;
  const auto kit = ethernet_kit.export_ethernet_kit(host, review.id);

  ASSERT_TRUE(kit) << kit.error().text;
  EXPECT_EQ(entries_in(usb), (std::set<std::string>{fs::path(*kit->directory).filename().string(),
                                                    finished.filename().string(), users.filename().string()}));
  EXPECT_EQ(entries_in(finished), (std::set<std::string>{std::string(kArchive), std::string(kManifest)}));
  EXPECT_EQ(entries_in(users), (std::set<std::string>{std::string(kArchive), "notes.txt"}));
}

TEST_F(EthernetKit, AnExportRefusedBeforeItsFolderWritesNothing) {
  const EthernetKitResult review = reviewed();
  const fs::path usb = folder_on(connected, "USB");
  // The review survives the first three refusals, since the last case still reports it as expired
  // and not as unknown. The target's root lies outside the connected PC's drive_c, so it
  // corresponds to no drive letter.
  const struct {
    const char* what;
    std::string plan_id;
    Result<fs::path> folder;
    std::uint64_t later;
    std::string_view text;
  } cases[] = {
      {"another plan", "6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f", usb, 0, kOpenRequestAgainText},
      {"a cancelled folder dialog", review.id, fail(kFolderCancelled), 0, kFolderCancelled},
      {"a folder on no lettered drive", review.id, target.path(), 0, offline::kOrdinaryFolderText},
      {"a review of ten minutes ago", review.id, usb, 600, kEthernetReviewExpiredText},
  };
  for (const auto& each : cases) {
    folder_answer = each.folder;
    // Advances add up over the loop, so the expiry case comes last. A review lasts 600 seconds,
    // and at exactly 600 it is already refused.
    machine.clock.advance(std::chrono::seconds(each.later));

    const auto kit = ethernet_kit.export_ethernet_kit(host, each.plan_id);

    ASSERT_FALSE(kit) << each.what;
    EXPECT_EQ(kit.error().text, each.text) << each.what;
    EXPECT_EQ(host.newest_activity(),
              "download|" + std::string(kEthernetExportLabel) + "|" + std::string(each.text) + "|failed")
        << each.what;
    EXPECT_TRUE(entries_in(usb).empty()) << each.what;
  }
  // None of the refusals may reach the network, not even the ones found after the folder dialog.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(EthernetKit, ACancelledNewReviewLeavesNoneToExportFrom) {
  const EthernetKitResult first = reviewed();
  open_answer = fail("File selection cancelled or the picker was unavailable.");
  EXPECT_EQ(ethernet_kit.review_ethernet_kit(host).error().text,
            "File selection cancelled or the picker was unavailable.");
  folder_answer = folder_on(connected, "USB");
  // Starting a new review drops the kept one even when the picker returns nothing, so an id that
  // was good a moment ago is refused.
  EXPECT_EQ(ethernet_kit.export_ethernet_kit(host, first.id).error().text, kOpenRequestAgainText);
  EXPECT_EQ(host.newest_activity(),
            "download|" + std::string(kEthernetExportLabel) + "|" + std::string(kOpenRequestAgainText) + "|failed");
}

TEST_F(EthernetKit, WhileAnotherOperationRunsNoDialogOpensAndNothingIsRecorded) {
  // The slot stays taken for as long as held lives, which here is the rest of the test.
  auto held = host.begin_operation("scan", "Scanning", false);
  ASSERT_TRUE(held.has_value());
  // The id "x" belongs to no review, yet the answer is the busy text, so the slot is checked
  // before the id.
  for (const auto& answer : {ethernet_kit.review_ethernet_kit(host), ethernet_kit.export_ethernet_kit(host, "x"),
                             ethernet_kit.verify_ethernet_kit(host)}) {
    EXPECT_EQ(answer.error().text, test::FakeSourceHost::kBusyText);
  }
  EXPECT_TRUE(titles.empty());
  EXPECT_EQ(host.newest_activity(), "");
}

TEST(EthernetKitRequest, ARequestIsReviewedOnlyWithinItsThirtyDaysAndItsClockAllowance) {
  constexpr std::uint64_t now = kStartTime;
  // 30 days of 86,400 seconds each.
  constexpr std::uint64_t month = 2'592'000;
  const IntelEthernetKitFacts facts = facts_of(good_archive());
  // The expiry is the earliest of now plus 600 seconds, export plus 30 days and scan plus 30 days.
  // In the last case the scan was made at now - month + 100, so it runs out at now + 100, before
  // the usual 600 seconds. A clock difference of 300 seconds is tolerated and 301 is not, both for
  // a scan after its export and for an export ahead of this PC.
  const struct {
    const char* what;
    std::uint64_t exported_at;
    std::uint64_t scanned_at;
    bool accepted;
    std::uint64_t expires_at;
  } cases[] = {
      {"fresh", now - 100, now - 200, true, now + 600},
      {"exported 30 days ago", now - month, now - month, true, now},
      {"exported 30 days and a second ago", now - month - 1, now - month - 1, false, 0},
      {"scanned 301 seconds after its export", now - 1'000, now - 699, false, 0},
      {"scanned 300 seconds after its export", now - 1'000, now - 700, true, now + 600},
      {"exported 301 seconds ahead", now + 301, now, false, 0},
      {"exported 300 seconds ahead", now + 300, now + 300, true, now + 600},
      {"scanned 30 days before a recent export", now - 10, now - month + 100, true, now + 100},
  };
  for (const auto& each : cases) {
    auto request = offline::write_offline_inventory(target_pc(each.scanned_at), each.exported_at);
    ASSERT_TRUE(request) << each.what;
    // A fresh source for each case makes the review's id the first one drawn, whatever earlier
    // cases used.
    test::CountingUuids uuids;

    const auto review = check_ethernet_kit_request(*request, now, uuids, facts);

    ASSERT_EQ(review.has_value(), each.accepted) << each.what << (review ? "" : ": " + review.error().text);
    if (review) {
      EXPECT_EQ(review->id, test::CountingUuids::nth(1)) << each.what;
      EXPECT_EQ(review->expires_at, each.expires_at) << each.what;
    } else {
      EXPECT_EQ(review.error().text, kOldRequestText) << each.what;
    }
  }
  // Both times are valid here, so only the adapter's current driver can cause the refusal.
  auto no_adapter = offline::write_offline_inventory(target_pc(now, i225("99.0.0.0")), now);
  test::CountingUuids uuids;
  EXPECT_EQ(check_ethernet_kit_request(*no_adapter, now, uuids, facts).error().text, kNoEthernetAdapterText);
}

TEST(EthernetKitTarget, OnlyThisPcsOwnSettingsExcludeAnAdapter) {
  const IntelEthernetKitFacts facts = facts_of(good_archive());
  const model::Inventory inventory = target_pc(kStartTime);
  model::Settings ignoring{.ignored_devices = {std::string(inventory.devices[1].id)}};

  // A null settings pointer means that no exclusions apply, so the adapter is accepted. The same
  // inventory with its id in the settings is refused on the next line.
  EXPECT_TRUE(review_ethernet_kit_target(inventory, kStartTime, nullptr, facts));
  EXPECT_EQ(review_ethernet_kit_target(inventory, kStartTime, &ignoring, facts).error().text, kEthernetExcludedText);
  model::Settings bad_exclusion;
  // An exclusion left at its default values names no adapter, yet it makes the whole review fail
  // instead of being skipped.
  bad_exclusion.ignored_updates.push_back(model::UpdateExclusion{});
  EXPECT_EQ(review_ethernet_kit_target(inventory, kStartTime, &bad_exclusion, facts).error().text,
            kInvalidExclusionText);
}

}  // namespace
}  // namespace quillet::vendors::intel
