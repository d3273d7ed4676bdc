/*
 * Drives the offline jobs and the path, folder and file checks beneath them, with temporary
 * folders standing in for the drives of two PCs. The fixture points the machine-root variable at
 * one PC at a time and feeds the jobs a scripted inventory and scripted picker answers. A test
 * sets those members first, runs a job, then compares the returned text, the newest activity entry
 * and the number of scans made. That number shows how far a job got before it was refused.
 */
#include "offline/offline_operations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "downloads/cache_files.h"
#include "downloads/export_file.h"
#include "engine/engine_harness.h"
#include "model/catalog/catalog_feed_status.h"
#include "offline/offline_inventory.h"
#include "platform/linux/standin/machine_root.h"
#include "support/temp_folder.h"

namespace quillet::offline {
namespace {

namespace fs = std::filesystem;
using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;
using engine::test_support::newest_activity;

// The inventory can be replaced between calls, and the counter keeps running across them, so a
// test reads calls as a total since the fixture was built.
class FixedInventory final : public engine::WindowsScanServices {
 public:
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>*) override {
    ++calls;
    return inventory;
  }
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view>,
                                                            const std::atomic<bool>*) override {
    return fail("Not searched here.");
  }
  model::Inventory inventory;
  int calls = 0;
};

// Only the scan time varies, so the age rule can be tested on an otherwise identical PC with one
// network device.
model::Inventory this_pc(std::uint64_t scanned_at) {
  model::Device nic{.id = "PCI\\VEN_8086&DEV_125C\\4&1",
                    .name = "Intel Ethernet",
                    .device_class = "Net",
                    .manufacturer = "Intel",
                    .hardware_ids = {"PCI\\VEN_8086&DEV_125C"}};
  return model::Inventory{.machine = {.manufacturer = "Maker",
                                      .model = "Desk 1",
                                      .os = "Microsoft Windows 11 Pro",
                                      .build = 22631,
                                      .architecture = "x64"},
                          .devices = {nic},
                          .scanned_at = scanned_at};
}

// Two PCs, each a machine root with its drive C; the process works on one at a time.
class OfflineMachines : public ::testing::Test {
 protected:
  OfflineMachines() {
    // Both PCs get their drive folder up front, so work_on can switch between them by changing
    // nothing but the variable.
    for (const test::TempFolder* machine : {&first_pc, &second_pc}) fs::create_directories(machine->path() / "drive_c");
    work_on(first_pc);
    // Ten seconds old is well inside the 600 seconds a scan stays current, so a test that sets no
    // time is not refused for its age.
    windows.inventory = this_pc(kStartTime - 10);
    engine = harness.open_ok();
  }
  // The variable belongs to the whole process; left set, it would point later tests at this
  // fixture's folders.
  ~OfflineMachines() override { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  static void work_on(const test::TempFolder& machine) {
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine.path().c_str(), 1);
  }
  // The path is built from the machine's own folder, not from the variable, so it works for either
  // PC whichever one is current. Nested names such as "Users/ann" are created in one go.
  static fs::path folder_on(const test::TempFolder& machine, std::string_view name) {
    const fs::path folder = machine.path() / "drive_c" / name;
    fs::create_directories(folder);
    return folder;
  }

  // The pickers capture this and read save_answer and open_answer only when they are called, so a
  // test may change an answer after building the services. The fixture must outlive the returned
  // object.
  OfflineServices services() {
    // A dialog opens only while no operation, its own included, holds the slot.
    return OfflineServices{.pick_inventory_export = [this](std::string_view suggested) -> Result<fs::path> {
                             // The result is a temporary, so the slot is given back at the end of
                             // this statement and the job can still take it once the dialog has
                             // answered.
                             EXPECT_TRUE(engine->try_take_operation_gate());
                             offered_name = std::string(suggested);
                             return save_answer;
                           },
                           .pick_json_file = [this](std::string_view title) -> Result<fs::path> {
                             EXPECT_TRUE(engine->try_take_operation_gate());
                             opened_title = std::string(title);
                             return open_answer;
                           },
                           .windows = windows};
  }

  test::TempFolder first_pc;
  test::TempFolder second_pc;
  EngineHarness harness;
  std::shared_ptr<engine::Engine> engine;
  FixedInventory windows;
  // Both pickers start out as cancelled, so a job can reach a path only when the test has set one.
  Result<fs::path> save_answer = fail(kInventoryExportPickerText);
  Result<fs::path> open_answer = fail("File selection cancelled or the picker was unavailable.");
  std::string offered_name;
  std::string opened_title;
};

TEST_F(OfflineMachines, AnInventoryExportedOnOnePcIsReadOnAnotherAndATamperedOneIsRefused) {
  save_answer = folder_on(first_pc, "Users/ann") / "request.json";
  auto services = this->services();

  const auto saved = export_inventory_job(*engine, services);

  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, save_answer->string());
  EXPECT_TRUE(offered_name.starts_with(kInventoryExportNamePrefix) && offered_name.ends_with(".json")) << offered_name;
  EXPECT_EQ(windows.calls, 1);
  // A successful export adds no activity entry; only the failures in the next test do.
  EXPECT_EQ(newest_activity(*engine), "");

  // From here the process works on the second PC, so the file is copied to that PC's drive instead
  // of being read from where it was saved.
  work_on(second_pc);
  const fs::path carried = folder_on(second_pc, "Transfer") / "request.json";
  fs::copy_file(*save_answer, carried);
  const auto request = read_offline_inventory_request(carried);
  ASSERT_TRUE(request) << request.error().text;
  // The request is returned byte for byte as it was saved, which is why the same text can go
  // straight into read_offline_inventory.
  EXPECT_EQ(*request, test::read_file(*save_answer));
  const auto imported = read_offline_inventory(*request);
  ASSERT_TRUE(imported) << imported.error().text;
  EXPECT_EQ(imported->inventory.machine.model, "Desk 1");
  // The device's own id from the first PC is not kept; the import gives it the id offline:0
  // instead.
  EXPECT_EQ(imported->inventory.devices.at(0).id, "offline:0");

  std::string tampered = *request;
  // Old and new text are both eight characters, so the file stays well-formed JSON of the same
  // length and the refusal comes from the fingerprint, not from a parse error.
  tampered.replace(tampered.find("DEV_125C"), 8, "DEV_125B");
  const fs::path edited = folder_on(second_pc, "Edited") / "request.json";
  test::write_file(edited, tampered);
  const auto refused = read_offline_inventory_request(edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kFingerprintText);
}

TEST_F(OfflineMachines, AFailedInventoryExportWritesNothingAndRecordsOneFailedEntry) {
  const fs::path folder = folder_on(first_pc, "Users/ann");
  test::write_file(folder / "taken.json", "mine");
  const struct {
    const char* what;
    Result<fs::path> destination;
    std::optional<model::Inventory> inventory;
    std::string_view text;
  } cases[] = {
      {"picker cancelled", fail(kInventoryExportPickerText), std::nullopt, kInventoryExportPickerText},
      {"an existing file", folder / "taken.json", std::nullopt, downloads::kExportDestinationExistsText},
      {"no present device", folder / "new.json",
       model::Inventory{.machine = this_pc(1).machine, .devices = {}, .scanned_at = kStartTime}, kNoPresentDeviceText},
  };
  // The cases share one fixture and run in order, so an inventory set by one case stays in place
  // for those after it.
  for (const auto& each : cases) {
    save_answer = each.destination;
    if (each.inventory) windows.inventory = *each.inventory;
    auto services = this->services();

    const auto saved = export_inventory_job(*engine, services);

    ASSERT_FALSE(saved) << each.what;
    EXPECT_EQ(saved.error().text, each.text) << each.what;
    EXPECT_EQ(newest_activity(*engine),
              "export|" + std::string(kInventoryExportLabel) + "|" + std::string(each.text) + "|failed")
        << each.what;
  }
  // The total is 0 for the cancelled picker plus 1 for each of the other two cases, so an existing
  // destination is refused only after the scan has been made.
  EXPECT_EQ(windows.calls, 2) << "a cancelled picker asks Windows for nothing";
  EXPECT_EQ(test::read_file(folder / "taken.json"), "mine");
  EXPECT_FALSE(fs::exists(folder / "new.json"));
  // Counting the entries also catches a leftover temporary file under a name the test does not
  // know.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(OfflineMachines, TheCatalogKitRefusesAfterItsOwnStepsAndRecordsEachRefusal) {
  const fs::path kit = folder_on(first_pc, "Kit");
  const std::string catalog(model::kCatalogNotAvailable);
  struct Case {
    const char* what;
    std::function<Result<void>(OfflineServices&)> run;
    std::string text;
    std::string kind;
    // The running total of scans once this case is done, not the scans of this case alone: it
    // stays at 0 up to the manifest name check, then goes to 1 and 2.
    int inventories;
  };
  // Drops whatever value a job returns and keeps its error, so jobs with different result types
  // fit into one table.
  auto ignore_answer = [](auto outcome) -> Result<void> {
    if (!outcome) return std::unexpected(outcome.error());
    return {};
  };
  const Case cases[] = {
      {"review", [&](auto&) { return ignore_answer(review_job(*engine)); }, catalog, "offline-review", 0},
      {"kit export of any review", [&](auto&) { return ignore_answer(export_kit_job(*engine, "x", {"a"}, true)); },
       std::string(kReviewUnavailableText), "download", 0},
      {"staging of any inspection", [&](auto&) { return ignore_answer(stage_job(*engine, "x", true)); },
       std::string(kInspectionUnavailableText), "download", 0},
      {"inspection with the picker cancelled",
       [&](auto& services) { return ignore_answer(inspect_job(*engine, services)); },
       "File selection cancelled or the picker was unavailable.", "offline-review", 0},
      {"inspection of another file than manifest.json",
       [&](auto& services) {
         // This differs from the accepted name only in its capital M, so the name is matched with
         // regard to case, and it is refused before any scan. No manifest is written in this test,
         // so none of these refusals depends on the contents of one.
         open_answer = kit / "Manifest.json";
         return ignore_answer(inspect_job(*engine, services));
       },
       std::string(kSelectManifestText), "offline-review", 0},
      {"inspection against an old scan",
       [&](auto& services) {
         open_answer = kit / "manifest.json";
         // One second past the limit. The next case uses 600, passes the age check and gets as far
         // as the catalog refusal.
         windows.inventory = this_pc(kStartTime - 601);
         return ignore_answer(inspect_job(*engine, services));
       },
       std::string(kStaleEvidenceText), "offline-review", 1},
      {"inspection against a current scan",
       [&](auto& services) {
         // open_answer still names manifest.json from the case before, so these two cases cannot
         // change places.
         windows.inventory = this_pc(kStartTime - 600);
         return ignore_answer(inspect_job(*engine, services));
       },
       catalog, "offline-review", 2},
  };
  for (const Case& each : cases) {
    auto services = this->services();

    const auto answered = each.run(services);

    ASSERT_FALSE(answered) << each.what;
    EXPECT_EQ(answered.error().text, each.text) << each.what;
    // The kind is compared together with its separator, so "download" would not match a longer
    // kind that merely begins with it.
    EXPECT_EQ(newest_activity(*engine).substr(0, each.kind.size() + 1), each.kind + "|") << each.what;
    EXPECT_TRUE(newest_activity(*engine).ends_with("|" + each.text + "|failed")) << each.what;
    EXPECT_EQ(windows.calls, each.inventories) << each.what;
  }
  EXPECT_EQ(opened_title, kKitManifestTitle);
}

TEST_F(OfflineMachines, WhileAnotherOperationRunsNothingStartsAndNothingIsRecorded) {
  // The slot is taken only as long as this variable lives, so it has to stay in scope until the
  // last check.
  auto held = engine->try_take_operation_gate();
  ASSERT_TRUE(held.has_value());
  save_answer = folder_on(first_pc, "Users") / "request.json";
  // The pickers expect a free slot, so a dialog opened while it is held would fail the test as
  // well.
  auto services = this->services();

  // The list is evaluated from left to right before the loop body first runs, so all five jobs
  // have been refused by the time the first text is compared.
  for (const auto& answer :
       {export_inventory_job(*engine, services).error().text, review_job(*engine).error().text,
        inspect_job(*engine, services).error().text, export_kit_job(*engine, "x", {}, true).error().text,
        stage_job(*engine, "x", true).error().text}) {
    EXPECT_EQ(answer, engine::kOperationRunningText);
  }
  EXPECT_EQ(newest_activity(*engine), "");
  EXPECT_EQ(windows.calls, 0);
}

// The window includes both ends: from 600 seconds before now to 300 seconds after it. The future
// side lets a scan from a PC whose clock runs slightly ahead still count. A scan time of 0 is
// refused like any other old one.
TEST(OfflineEvidence, OnlyAScanOfTheLastTenMinutesCounts) {
  constexpr std::uint64_t now = 1'700'000'000;
  const struct {
    std::uint64_t scanned_at;
    bool current;
  } cases[] = {{now - 600, true}, {now - 601, false}, {now + 300, true}, {now + 301, false}, {0, false}, {now, true}};
  for (const auto& each : cases) {
    EXPECT_EQ(check_current_evidence(this_pc(each.scanned_at), now).has_value(), each.current) << each.scanned_at;
  }
}

// The rule applies to each part of the path, not just the last. Windows strips trailing dots and
// spaces, so "Kits." would end up naming "Kits", and a colon after the drive introduces a stream
// of a file. CONSOLE and COM10 pass because they only begin like device names. The second PC's
// drive is refused because the process is working on the first. Accepted paths need not exist:
// "Kits/Desk 1" is never created.
TEST_F(OfflineMachines, KitPathsAreOrdinaryFoldersOnTheMachinesDrives) {
  const fs::path drive = first_pc.path() / "drive_c";
  // The explicit length of 8 in the "/tmp/a" case keeps the zero byte inside the string; without
  // it the text would end at the "a" and the case would test another path. The byte 0xff never
  // occurs in UTF-8, hence the separate text for that case.
  const struct {
    fs::path path;
    std::string_view refusal;  // empty: accepted
  } cases[] = {
      {drive, ""},
      {drive / "Kits" / "Desk 1", ""},
      {drive / "Kits.", kOrdinaryFolderText},
      {drive / "Kits " / "a", kOrdinaryFolderText},
      {drive / "Kit:stream", kOrdinaryFolderText},
      // Device names, in any case and with any extension, as the export-name rule refuses them.
      {drive / "CON", kOrdinaryFolderText},
      {drive / "nul.kit" / "a", kOrdinaryFolderText},
      {drive / "Kits" / "Com1", kOrdinaryFolderText},
      // Windows drops the spaces before the extension when it matches a device name.
      {drive / "CON .kit", kOrdinaryFolderText},
      {drive / "COM1 .kit", kOrdinaryFolderText},
      {drive / "NUL  .x", kOrdinaryFolderText},
      {drive / "Kits" / "PRN .a" / "b", kOrdinaryFolderText},
      {drive / "CONSOLE", ""},
      {drive / "COM10", ""},
      {second_pc.path() / "drive_c", kOrdinaryFolderText},
      {fs::path(std::string("/tmp/a\0b", 8)), kOrdinaryFolderText},
      {drive / "\xff", kNotUnicodePathText},
  };
  for (const auto& each : cases) {
    const auto checked = check_kit_path(each.path);
    if (each.refusal.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(checked) << each.path << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << each.path;
      EXPECT_EQ(checked.error().text, each.refusal) << each.path;
    }
  }
}

// The same identifier every time, so that a second kit folder's name is taken.
class OneUuid final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override { return std::string("6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f"); }
};

TEST_F(OfflineMachines, AKitFolderIsNewAndItsDriveHasRoomForTheKitAndTheReserve) {
  const fs::path usb = folder_on(first_pc, "USB");
  OneUuid uuids;
  const auto made = new_offline_folder(usb, "EthernetKit", uuids);
  ASSERT_TRUE(made) << made.error().text;
  // The folder is created under the dotted .tmp name; final_path is the same name without the dot
  // and the ending.
  EXPECT_EQ(made->path, usb / ".EthernetKit-6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f.tmp");
  EXPECT_EQ(made->final_path, usb / "EthernetKit-6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f");
  EXPECT_TRUE(is_unfinished_kit_name(made->path.filename().native(), "EthernetKit"));
  // Each name misses the unfinished form in one way: the finished name, no identifier after the
  // prefix, another prefix, and nothing at all after the prefix.
  for (const char* other : {"EthernetKit-6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f", ".EthernetKit-notes.tmp",
                            ".OtherKit-6f1b7c2e-4d3a-4b8e-9f10-2a3b4c5d6e7f.tmp", ".EthernetKit.tmp"}) {
    EXPECT_FALSE(is_unfinished_kit_name(other, "EthernetKit")) << other;
  }
  EXPECT_TRUE(fs::is_directory(made->path));
  // The same identifier gives the same name, which now exists, so the call has to fail instead of
  // reusing the folder.
  const auto again = new_offline_folder(usb, "EthernetKit", uuids);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text.starts_with(kCannotCreateKitFolderPrefix)) << again.error().text;

  // A kit of 0 bytes still needs the reserve, so the drive that holds the temporary folders must
  // have that much free for this to pass.
  EXPECT_TRUE(check_kit_free_space(made->chain, 0));
  // Adding the reserve to the first value gives exactly 2^64, which wraps to 0 in 64 bits and
  // would make a full drive look roomy. The second value is simply larger than the free space of a
  // real drive.
  for (const std::uint64_t needed : {UINT64_MAX - kKitFreeSpaceReserveBytes + 1, UINT64_MAX / 2}) {
    const auto room = check_kit_free_space(made->chain, needed);
    ASSERT_FALSE(room) << needed;
    EXPECT_EQ(room.error().text, kNoFreeSpaceText) << needed;
  }
}

TEST_F(OfflineMachines, AKitFileIsReadWithinItsLimitFromAPlainFileOnly) {
  const fs::path folder = folder_on(first_pc, "Kit");
  test::write_file(folder / "at-limit.json", std::string(16, 'a'));
  test::write_file(folder / "over.json", std::string(17, 'a'));
  // A hard link gives one file two names, so at-limit.json counts as linked too until linked.json
  // is removed.
  fs::create_hard_link(folder / "at-limit.json", folder / "linked.json");
  fs::create_directories(folder / "folder.json");

  EXPECT_EQ(read_bounded_kit_file(folder / "over.json", 16).error().text, kKitFileTooLargeText);
  EXPECT_EQ(read_bounded_kit_file(folder / "linked.json", 16).error().text, downloads::kLinkedFileText);
  EXPECT_FALSE(read_bounded_kit_file(folder / "folder.json", 16));
  fs::remove(folder / "linked.json");
  // With the second name gone the file is plain again, and 16 bytes against a limit of 16 shows
  // that the limit itself is allowed. On failure value_or gives an empty string, which fails the
  // comparison without throwing.
  EXPECT_EQ(read_bounded_kit_file(folder / "at-limit.json", 16).value_or(""), std::string(16, 'a'));
}

}  // namespace
}  // namespace quillet::offline
