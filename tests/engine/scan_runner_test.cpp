/*
 * Runs update searches against scripted Windows, vendor and catalog answers, then compares the
 * returned report with the engine's live status and the newest history entry. A test first changes
 * the scripts held in scan_, then calls search(), since the sources read them while the scan runs
 * on several threads. Failures are placed at different stages to show how much of the report is
 * published, which error text wins, and that waiting work is cancelled and joined before the call
 * returns. The two plain TEST cases call the merging and Windows Update matching steps directly on
 * hand-built inventories, without an engine. The last fixture test fills the engine state by hand
 * and checks what clearing the results removes.
 */
#include "engine/scan_runner.h"

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/scan_harness.h"
#include "engine/scan_operations.h"
#include "engine/scan_report.h"

namespace quillet::engine {
namespace {

using test_support::Behaviour;
using test_support::offer;
using test_support::scan_device;
using test_support::windows_offer;

// These are device IDs with a per-device tail after the second backslash, while hardware IDs stop
// before it. Windows offers are matched through the hardware ID; vendor offers name the device ID
// directly.
constexpr std::string_view kEthernet = "PCI\\VEN_8086&DEV_1234\\3&11583659&0&C8";
constexpr std::string_view kGeForce = "PCI\\VEN_10DE&DEV_2684\\4&1";
constexpr std::string_view kUnplugged = "USB\\VID_046D&PID_C52B\\6&2";

model::Inventory three_devices() {
  model::Inventory inventory;
  inventory.scanned_at = test_support::kStartTime;
  inventory.devices = {scan_device(std::string(kEthernet), "Ethernet", "PCI\\VEN_8086&DEV_1234"),
                       scan_device(std::string(kGeForce), "GeForce", "PCI\\VEN_10DE&DEV_2684", "Display"),
                       scan_device(std::string(kUnplugged), "Receiver", "USB\\VID_046D&PID_C52B", "HIDClass")};
  // The receiver stays in the inventory but does not count as present, so coverage is 2 of 3
  // devices and an offer for it is never a finding.
  inventory.devices[2].present = false;
  return inventory;
}

std::vector<std::string> row_ids(const model::UpdateSearch& search) {
  std::vector<std::string> ids;
  for (const model::SourceStatus& row : search.sources) ids.push_back(row.id);
  return ids;
}

std::vector<std::string> update_ids(const model::UpdateSearch& search) {
  std::vector<std::string> ids;
  for (const model::Update& update : search.updates) ids.push_back(update.id);
  return ids;
}

class ScanRunnerTest : public ::testing::Test {
 protected:
  // Gives every test a scan that can succeed unchanged: three devices and a checked row from the
  // vendors. A test then overrides only the part it is about.
  ScanRunnerTest() {
    scan_.windows.inventory = three_devices();
    scan_.vendors.answer_checked_rows();
    engine_ = harness_.open_ok();
  }

  // Returns a copy taken inside with_state, so that assertions work on one snapshot and keep no
  // reference into state that scan threads may be changing.
  model::EngineStatus live() {
    model::EngineStatus copy;
    test_support::with_state(*engine_, [&](EngineState& state) { copy = state.live_status; });
    return copy;
  }
  // The newest entry is at the front of the history. The history must not be empty, because
  // front() on an empty container is undefined, so call this only after a scan has ended.
  model::HistoryEntry last_activity() {
    model::HistoryEntry entry;
    test_support::with_state(*engine_, [&](EngineState& state) { entry = state.history.front(); });
    return entry;
  }
  Result<model::UpdateSearch> search() { return run_update_search(*engine_, scan_.services(), false); }

  test_support::EngineHarness harness_;
  test_support::ScriptedScan scan_;
  // Declared last and therefore destroyed first, so the fixture gives up its engine reference
  // before the scripted services and the harness go away.
  std::shared_ptr<Engine> engine_;
};

TEST_F(ScanRunnerTest, AssemblesTheReportInSourceOrderAndCompletesTheSearch) {
  model::WindowsSearch windows{.service = std::string(test_support::kServiceKey)};
  // The first offer matches the Ethernet hardware ID. The second matches no device, so it stays in
  // the report but must lose its download permission.
  windows.updates = {windows_offer("1", "PCI\\VEN_8086&DEV_1234"), windows_offer("2", "PCI\\VEN_FFFF&DEV_0001")};
  scan_.windows.online_answer = windows;
  scan_.vendors.nvidia.check.offers = {offer("nvidia:560", "nvidia-official", {std::string(kGeForce)}, "560.94")};
  scan_.vendors.amd_chipset.check.offers = {offer("amdchipset:1", "amd-chipset-official", {}, std::nullopt)};
  // The offer starts out blocked, so the later expectation that it can be downloaded proves that
  // the bundle set on the next line is what unlocked it.
  scan_.vendors.amd_chipset.check.offers[0].can_download = false;
  scan_.vendors.amd_chipset.bundle = vendors::amd::AmdBundle{.bundle_version = "8.8.12.551"};
  scan_.vendors.intel.check.offers = {offer("intel:1", "intel-official", {std::string(kEthernet)})};
  // A deployment offer is kept in provider_offers and not among the updates, which is why the
  // update count below is 5 and not 6.
  scan_.vendors.oem.offers = {model::VendorOffer{.id = "provider:dell:1", .vendor = "Dell"}};
  std::vector<std::vector<model::FoundDevice>> notified;
  // The callback reads the operation through live(), so the operation must still exist when the
  // notification is sent; it is gone once the search has returned.
  engine_->first_finding_notifier = [&] { notified.push_back(live().operation->found); };

  auto answer = search();

  ASSERT_TRUE(answer) << answer.error().text;
  // The order of rows is fixed by source and does not depend on which check finishes first. All
  // eight rows appear, even for sources with nothing to offer.
  EXPECT_EQ(row_ids(*answer), (std::vector<std::string>{"windows-update", "manufacturer-catalog", "nvidia-official",
                                                        "amd-chipset-official", "msi-realtek-official-lan",
                                                        "amd-graphics-official", "intel-official", "oem-deployment"}));
  // The two Windows IDs are taken from the answer itself, so this pins the number of updates, the
  // place of the Windows ones at the front and the vendor order, but not how Windows IDs are
  // formed.
  EXPECT_EQ(update_ids(*answer), (std::vector<std::string>{answer->updates[0].id, answer->updates[1].id, "nvidia:560",
                                                           "amdchipset:1", "intel:1"}));
  const model::SourceStatus& windows_row = answer->sources[0];
  EXPECT_EQ(windows_row.status, "checked");
  EXPECT_TRUE(windows_row.message.starts_with("2 driver updates offered by your configured update service."));
  EXPECT_EQ(windows_row.checked_at, test_support::kStartTime);
  // With no catalog entries scripted the row is still present, but it does not count as checked.
  // This is the missing one in the 7/8 of the history entry.
  EXPECT_EQ(answer->sources[1].status, "not-configured");
  EXPECT_EQ(answer->sources[1].message, "The manufacturer catalog is not available in this version of Quillet Driver.");
  EXPECT_TRUE(answer->updates[0].can_install);
  EXPECT_EQ(answer->updates[0].device_ids, std::vector<std::string>{std::string(kEthernet)});
  EXPECT_FALSE(answer->updates[1].can_download);
  EXPECT_TRUE(answer->updates[3].can_download) << "a found chipset release makes its offers downloadable";

  const model::EngineStatus status = live();
  EXPECT_EQ(status.search, *answer);
  // Progress counts the six vendor checks only, so it ends at 6 of 6 although the report has eight
  // rows.
  EXPECT_EQ(status.scan_progress, (model::ScanProgress{.stage = model::ScanStage::Results,
                                                       .completed_checks = 6,
                                                       .total_checks = 6,
                                                       .state = model::ScanState::Completed}));
  ASSERT_TRUE(status.scan_coverage);
  EXPECT_EQ(status.scan_coverage->present_devices, 2u);
  EXPECT_EQ(status.provider_offers.size(), 1u);
  EXPECT_EQ(status.inventory, three_devices());
  EXPECT_FALSE(status.operation);
  EXPECT_FALSE(status.last_error);

  // Both present devices with a downloadable offer were found, and the window told once.
  ASSERT_EQ(notified.size(), 1u);
  // Only non-emptiness is checked, because the snapshot is taken at the moment of the notification
  // and sources that end later can still add devices.
  EXPECT_FALSE(notified[0].empty());
  const model::HistoryEntry entry = last_activity();
  EXPECT_EQ(entry.kind, "search");
  EXPECT_EQ(entry.title, "Update search completed");
  // The 5 is two Windows offers plus one each from NVIDIA, AMD chipset and Intel. One unchecked
  // source out of eight is enough to turn the outcome from success into partial.
  EXPECT_EQ(entry.detail, "5 update candidates. 7/8 sources checked. Availability is limited to the sources checked.");
  EXPECT_EQ(entry.outcome, "partial");
  // Comparing with a one-element list also proves that the schedule was advanced exactly once for
  // the search.
  EXPECT_EQ(scan_.schedule.advanced_at, std::vector<std::uint64_t>{test_support::kStartTime});
  EXPECT_EQ(scan_.vendors.metadata_folder, harness_.app_dir() / "metadata");
}

TEST_F(ScanRunnerTest, AnAcceptedManufacturerCatalogAddsItsCompatiblePackagesAfterWindowsUpdate) {
  // Binding the reference to a member of the temporary inventory keeps the whole temporary alive
  // until the end of the test, so the lambda below can read the architecture from it.
  const model::Machine& machine = three_devices().machine;
  const auto entry = [&](std::string id, std::string hardware_id) {
    // Architecture is copied from the machine and the build range runs from 0 to UINT32_MAX, so
    // the hardware ID alone decides whether an entry is compatible.
    return candidates::ManufacturerPackageEntry{.id = std::move(id),
                                                .title = "Velmora LAN",
                                                .provider = "Velmora",
                                                .version = "3.0.0.0",
                                                .hardware_ids = {std::move(hardware_id)},
                                                .architecture = machine.architecture,
                                                .package_sha256 = std::string(64, 'a'),
                                                .size_bytes = 1'000,
                                                .min_build = 0,
                                                .max_build = UINT32_MAX};
  };
  // The second entry names hardware that no device has. It must be left out of both the updates
  // and the count, giving "1 compatible packages" from two entries.
  scan_.manufacturer_catalog.entries = {entry("lan", "PCI\\VEN_8086&DEV_1234"), entry("none", "PCI\\VEN_0000")};
  std::vector<std::vector<model::FoundDevice>> notified;
  engine_->first_finding_notifier = [&] { notified.push_back(live().operation->found); };

  auto answer = search();

  ASSERT_TRUE(answer) << answer.error().text;
  const model::SourceStatus& catalog_row = answer->sources[1];
  EXPECT_EQ(catalog_row.id, "manufacturer-catalog");
  EXPECT_EQ(catalog_row.status, "checked");
  EXPECT_EQ(catalog_row.message,
            "1 compatible packages in the accepted signed catalog. The local catalog was verified; an online catalog "
            "feed is not configured. Coverage is limited to its listed hardware and validity period.");
  EXPECT_EQ(catalog_row.checked_at, test_support::kStartTime);
  // The update ID is the entry's own ID behind an "oem:" prefix, so "lan" becomes "oem:lan".
  EXPECT_EQ(update_ids(*answer), std::vector<std::string>{"oem:lan"});
  EXPECT_EQ(answer->updates[0].device_ids, std::vector<std::string>{std::string(kEthernet)});
  // Its downloadable package counts as a finding like any source's.
  ASSERT_EQ(notified.size(), 1u);
  ASSERT_EQ(notified[0].size(), 1u);
  EXPECT_EQ(notified[0][0].device_id, kEthernet);
  EXPECT_EQ(last_activity().detail,
            "1 update candidates. 8/8 sources checked. Availability is limited to the sources checked.");
  // With the catalog checked the count reaches 8/8, and the same kind of search that was partial
  // without it is now a success.
  EXPECT_EQ(last_activity().outcome, "success");
}

TEST_F(ScanRunnerTest, FillsTheFoundDevicesAsSourcesFinish) {
  scan_.vendors.nvidia.check.offers = {offer("nvidia:560", "nvidia-official", {std::string(kGeForce)}, "560.94")};
  scan_.vendors.intel.check.offers = {offer("intel:1", "intel-official", {std::string(kEthernet)})};
  // The deployment catalogs hold the scan until both offers are merged, then show what was found.
  std::vector<model::FoundDevice> found;
  // This check ends only when the scan is cancelled, so the notifier below has to cancel or
  // search() would not return.
  scan_.vendors.oem_behaviour = Behaviour::WaitForCancel;
  engine_->first_finding_notifier = [&] {
    // The notification comes with the first finding. The pause gives the other source time to
    // merge its offer, but does not guarantee it, so the test accepts one or both devices.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = live().operation->found;
    ASSERT_TRUE(cancel_running_operation(*engine_, true).value());
  };

  auto answer = search();

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "Scan stopped. Remaining sources were not checked.");
  ASSERT_FALSE(found.empty());
  const std::set<std::string> expected = {std::string(kGeForce) + " GeForce 560.94",
                                          std::string(kEthernet) + " Ethernet 2.0.0.0"};
  // Checks that what was found is a subset of the expected devices, not an exact match, because
  // the snapshot depends on thread timing.
  for (const model::FoundDevice& device : found) {
    EXPECT_TRUE(expected.contains(device.device_id + " " + device.name + " " + device.version)) << device.device_id;
  }
  // Every check ended before the scan answered.
  EXPECT_EQ(scan_.vendors.finished_count(), 6u);
  // A cancelled scan has no state of its own here: its progress ends as Failed, like that of a
  // scan that broke.
  EXPECT_EQ(live().scan_progress->state, model::ScanState::Failed);
}

TEST_F(ScanRunnerTest, EndsWithTheTextOfACheckThatEndedAbnormally) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop choose which vendor's behaviour to change in the fresh
    // script of each case.
    Behaviour test_support::ScriptedVendors::*behaviour;
    std::string_view text;
  };
  using V = test_support::ScriptedVendors;
  const Case cases[] = {
      {"nvidia", &V::nvidia_behaviour, "NVIDIA source check could not finish. Scan again."},
      {"amd chipset", &V::amd_chipset_behaviour, "AMD chipset source check could not finish. Scan again."},
      {"msi", &V::msi_behaviour, "MSI source check could not finish. Scan again."},
      {"amd graphics", &V::amd_graphics_behaviour, "AMD graphics source check could not finish. Scan again."},
      {"intel", &V::intel_behaviour, "Intel source check could not finish. Scan again."},
      {"deployment catalogs", &V::oem_behaviour, "Manufacturer pack check could not finish. Scan again."},
  };
  for (const Case& each : cases) {
    // The scripts are new for each case but the engine is shared, so every failed scan must also
    // leave the engine able to start the next one.
    test_support::ScriptedScan scan;
    scan.windows.inventory = three_devices();
    scan.vendors.answer_checked_rows();
    // NVIDIA has a valid offer in the cases where another source throws. It must not appear in the
    // published result, since vendor rows join only when no check has broken.
    scan.vendors.nvidia.check.offers = {offer("nvidia:560", "nvidia-official", {std::string(kGeForce)})};
    // The exception has to be caught by the scan and turned into the text for that source; it must
    // not leave run_update_search.
    scan.vendors.*each.behaviour = Behaviour::Throw;

    auto answer = run_update_search(*engine_, scan.services(), false);

    ASSERT_FALSE(answer) << each.name;
    EXPECT_EQ(answer.error().text, each.text) << each.name;
    // The result stops where the vendors would have joined it: Windows Update and the catalog.
    const model::EngineStatus status = live();
    ASSERT_TRUE(status.search) << each.name;
    EXPECT_EQ(row_ids(*status.search), (std::vector<std::string>{"windows-update", "manufacturer-catalog"}))
        << each.name;
    EXPECT_EQ(status.scan_progress->stage, model::ScanStage::IndividualDrivers) << each.name;
    EXPECT_EQ(status.scan_progress->state, model::ScanState::Failed) << each.name;
    EXPECT_EQ(status.last_error, std::string(each.text)) << each.name;
    EXPECT_EQ(last_activity().outcome, "failed") << each.name;
  }
}

TEST_F(ScanRunnerTest, AWindowsUpdateSearchThatBreaksOrFailsEndsAsThePartSays) {
  // An exception from the Windows search ends the scan, whereas a returned failure further down
  // only marks that source's row.
  scan_.windows.search_throws = true;
  auto broken = search();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "Windows Update source check could not finish. Scan again.");
  // Nothing is published here, unlike after a vendor breaks, because the Windows Update row is the
  // first part of the report.
  EXPECT_FALSE(live().search);
  EXPECT_EQ(live().scan_progress->stage, model::ScanStage::WindowsUpdate);

  // A failure value is only that source's error row; the scan goes on.
  scan_.windows.search_throws = false;
  scan_.windows.online_answer = fail("Windows Update is not reachable.");
  auto failed = search();
  ASSERT_TRUE(failed) << failed.error().text;
  EXPECT_EQ(failed->sources[0].status, "error");
  EXPECT_EQ(failed->sources[0].message, "Windows Update is not reachable.");
  // Two rows are missing from the 6/8: Windows Update with its error and the manufacturer catalog,
  // which is not configured.
  EXPECT_EQ(last_activity().detail,
            "0 update candidates. 6/8 sources checked. Availability is limited to the sources checked.");
}

TEST_F(ScanRunnerTest, AnInventoryFailureStopsTheWindowsUpdateSearchAndWaitsForIt) {
  scan_.windows.inventory = fail("Device inventory exceeds the supported limit.");
  // The Windows search would wait until cancelled, so this test can finish only if the inventory
  // failure cancels it. The search therefore already runs while the inventory is being read.
  scan_.windows.search_waits_for_cancel = true;

  auto answer = search();

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "Device inventory exceeds the supported limit.");
  EXPECT_TRUE(scan_.windows.saw_cancel);
  // The stage stays at Inventory and the vendor list is empty below: vendor checks start only
  // after the inventory has been read.
  EXPECT_EQ(live().scan_progress->stage, model::ScanStage::Inventory);
  EXPECT_EQ(live().scan_progress->state, model::ScanState::Failed);
  EXPECT_TRUE(scan_.vendors.finished.empty());
}

TEST_F(ScanRunnerTest, ACancelWhileTheSourcesRunEndsAfterEveryThreadHasEnded) {
  // Two of the six vendor checks wait for a cancel, so exactly four can finish by themselves. That
  // is the number the canceller waits for.
  for (Behaviour* waiting : {&scan_.vendors.nvidia_behaviour, &scan_.vendors.intel_behaviour}) {
    *waiting = Behaviour::WaitForCancel;
  }
  // Polling for four finished checks places the cancel while the sources run. The stop token
  // matters if the search returns early: the jthread destructor then requests a stop and joins,
  // and the loop ends instead of hanging the test.
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested() && scan_.vendors.finished_count() < 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)cancel_running_operation(*engine_, true);
  });

  auto answer = search();

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "Scan stopped. Remaining sources were not checked.");
  // All six are counted, including the two that were waiting, so the answer came only after the
  // cancelled checks had ended as well.
  EXPECT_EQ(scan_.vendors.finished_count(), 6u);
  // A cancel publishes no report at all, in contrast to a check that throws, which leaves the
  // first two rows.
  EXPECT_FALSE(live().search);
  test_support::with_state(*engine_, [](EngineState& state) { EXPECT_FALSE(state.first_finding_sent); });
}

TEST_F(ScanRunnerTest, ACatalogBesideTheSourcesAnswersItsOwnFailureAfterTheReport) {
  scan_.catalog.answer = fail("The catalog site refused the search.");
  // With include_sources the full source report is made beside the catalog search. The call
  // answers with the catalog's failure, but the report stays published with all eight rows.
  auto failed = search_catalog_for_hardware(*engine_, scan_.services(),
                                            {.confirmed = true, .include_sources = true, .use_recent_database = false});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "The catalog site refused the search.");
  ASSERT_TRUE(live().search) << "the report was published before the catalog's outcome";
  EXPECT_EQ(live().search->sources.size(), 8u);
  EXPECT_EQ(scan_.catalog.resolutions.load(), 1);

  // A report failure wins over the catalog, which is stopped and awaited.
  scan_.catalog.waits_for_cancel = true;
  scan_.vendors.msi_behaviour = Behaviour::Throw;
  // The catalog still has its scripted failure from above, so getting the MSI text shows which
  // error takes precedence. The call can return only if the waiting catalog search is cancelled.
  auto stopped = search_catalog_for_hardware(*engine_, scan_.services(), {.confirmed = true, .include_sources = true});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "MSI source check could not finish. Scan again.");
}

TEST_F(ScanRunnerTest, AFinishedSearchStaysFinishedWhenItsActivityEntryCannotBeSaved) {
  // A folder in the history file's place makes every append fail.
  std::filesystem::create_directory(harness_.file("history.json"));
  auto answer = search();
  ASSERT_TRUE(answer) << answer.error().text;
  // The failed append must not reach last_error or the progress state, since the search itself
  // succeeded and its result is already valid.
  EXPECT_FALSE(live().last_error);
  EXPECT_EQ(live().scan_progress->state, model::ScanState::Completed);
}

TEST(MergeSourceOffers, AddsEachPresentDeviceOnceForOffersTheUserKept) {
  const model::Inventory inventory = three_devices();
  model::Update excluded = windows_offer("7", "PCI\\VEN_8086&DEV_1234");
  // The device ID is set before the record is made, so the stored exclusion and the offer passed
  // in later come from the same content. It also names a present device, so only the exclusion can
  // keep it from being found.
  excluded.device_ids = {std::string(kEthernet)};
  model::Settings settings;
  settings.ignored_updates = {candidates::persist_update_record(excluded).value()};
  // Written in lower case on purpose, while the inventory spells the ID in upper case: ignored
  // devices are compared without regard to case.
  settings.ignored_devices = {"pci\\ven_10de&dev_2684\\4&1"};
  model::Update not_downloadable = offer("a", "intel-official", {std::string(kEthernet)});
  not_downloadable.can_download = false;
  model::Update ignored = offer("b", "intel-official", {std::string(kEthernet)});
  ignored.ignored = true;

  struct Case {
    const char* name;
    std::vector<model::Update> offers;
    std::vector<model::FoundDevice> found;
  };
  const std::string lower_ethernet = base::ascii_lower(kEthernet);
  // An offer adds a device only if it is downloadable, neither ignored nor excluded, and names a
  // present inventory device that is not ignored. For two offers on one device the first wins: "f"
  // in lower case gives version 3.0 with the inventory's spelling and name, and "g" adds nothing.
  // A missing version becomes empty text.
  const Case cases[] = {
      {"nothing downloadable", {not_downloadable}, {}},
      {"ignored offer", {ignored}, {}},
      {"ignored device in another case", {offer("c", "nvidia-official", {std::string(kGeForce)})}, {}},
      {"excluded update", {excluded}, {}},
      {"device not present", {offer("d", "intel-official", {std::string(kUnplugged)})}, {}},
      {"device not in the inventory", {offer("e", "intel-official", {"PCI\\VEN_1\\9"})}, {}},
      {"two offers for one device, spelled differently",
       {offer("f", "intel-official", {lower_ethernet}, "3.0"), offer("g", "intel-official", {std::string(kEthernet)})},
       {{std::string(kEthernet), "Ethernet", "3.0"}}},
      {"no version",
       {offer("h", "intel-official", {std::string(kEthernet)}, std::nullopt)},
       {{std::string(kEthernet), "Ethernet", ""}}},
  };
  for (const Case& each : cases) {
    std::vector<model::FoundDevice> found;
    merge_source_offers(found, inventory.devices, settings, each.offers);
    EXPECT_EQ(found, each.found) << each.name;
  }
  // Starts from a list that already holds the device, as when an earlier source found it, to show
  // that duplicates are also detected across calls.
  std::vector<model::FoundDevice> already = {{lower_ethernet, "Ethernet", "1"}};
  merge_source_offers(already, inventory.devices, settings, {offer("i", "intel-official", {std::string(kEthernet)})});
  EXPECT_EQ(already.size(), 1u) << "a device already found is not added again in another case";
}

TEST(WindowsUpdateFindingText, AllowsInstallationOnlyForAHealthyUnambiguousMatch) {
  model::Inventory inventory;
  inventory.devices = {scan_device("PCI\\A\\1", "A", "PCI\\VEN_8086&DEV_0A01"),
                       scan_device("PCI\\B\\1", "B", "PCI\\VEN_8086&DEV_0B01"),
                       scan_device("PCI\\C\\1", "C1", "PCI\\VEN_8086&DEV_0C01"),
                       scan_device("PCI\\C\\2", "C2", "PCI\\VEN_8086&DEV_0C02"),
                       scan_device("PCI\\D\\1", "D", "PCI\\VEN_8086&DEV_0D01"),
                       scan_device("ACPI\\F\\1", "F", "ACPI\\VEN_F&DEV_0001", "Firmware")};
  // A device reporting a problem code is still matched and listed, but the offer for it cannot be
  // installed.
  inventory.devices[1].problem_code = 22;
  // This device and the next share one compatible ID, which makes a match ambiguous. The fifth
  // device has a compatible ID of its own, so there only the driver class decides.
  inventory.devices[2].compatible_ids = {"PCI\\CC_0200"};
  inventory.devices[3].compatible_ids = {"PCI\\CC_0200"};
  inventory.devices[4].compatible_ids = {"PCI\\CC_0280"};
  // Builds a Windows offer with the given class and download permission. The permission is set on
  // entry because the function under test must not turn a blocked offer into an installable one.
  auto with = [](std::string hardware_id, std::optional<std::string> driver_class, bool downloadable = true) {
    model::Update update = windows_offer("1", std::move(hardware_id));
    update.driver_class = std::move(driver_class);
    update.can_download = downloadable;
    return update;
  };
  struct Case {
    const char* name;
    model::Update offer;
    bool installable;
    std::string_view note;
    std::vector<std::string> devices;
  };
  // A hardware ID match is installable unless firmware, a problem code or a blocked offer stands
  // in the way. A compatible ID match must also be unique and agree in class, ignoring case: "net"
  // passes for the fifth device, while "Other" and no class do not.
  const Case cases[] = {
      {"healthy device", with("PCI\\VEN_8086&DEV_0A01", "Net"), true, kInstallableNote, {"PCI\\A\\1"}},
      {"hardware ID in another case", with("pci\\ven_8086&dev_0a01", "Net"), true, kInstallableNote, {"PCI\\A\\1"}},
      {"not downloadable on entry",
       with("PCI\\VEN_8086&DEV_0A01", "Net", false),
       false,
       kDiscoveryOnlyNote,
       {"PCI\\A\\1"}},
      {"problem code 22", with("PCI\\VEN_8086&DEV_0B01", "Net"), false, kDiscoveryOnlyNote, {"PCI\\B\\1"}},
      {"firmware driver class", with("PCI\\VEN_8086&DEV_0A01", "Firmware"), false, kDiscoveryOnlyNote, {"PCI\\A\\1"}},
      {"firmware device", with("ACPI\\VEN_F&DEV_0001", "Net"), false, kDiscoveryOnlyNote, {"ACPI\\F\\1"}},
      {"compatible ID of two devices",
       with("PCI\\CC_0200", "Net"),
       false,
       kSharedCompatibleIdNote,
       {"PCI\\C\\1", "PCI\\C\\2"}},
      {"compatible ID, same class", with("PCI\\CC_0280", "net"), true, kInstallableNote, {"PCI\\D\\1"}},
      {"compatible ID, class other", with("PCI\\CC_0280", "Other"), false, kDiscoveryOnlyNote, {"PCI\\D\\1"}},
      {"compatible ID, no class", with("PCI\\CC_0280", std::nullopt), false, kDiscoveryOnlyNote, {"PCI\\D\\1"}},
      {"no device", with("PCI\\VEN_FFFF&DEV_0001", "Net"), false, kDiscoveryOnlyNote, {}},
  };
  for (const Case& each : cases) {
    // The function edits the offers in place, so each case works on a copy and the expected values
    // in the table stay as written.
    std::vector<model::Update> offers = {each.offer};
    windows_update_finding_text(inventory, offers);
    EXPECT_EQ(offers[0].can_download, each.installable) << each.name;
    EXPECT_EQ(offers[0].can_install, each.installable) << each.name;
    EXPECT_EQ(offers[0].note, each.note) << each.name;
    // Matching devices are filled in even when installation is refused, so a blocked offer still
    // shows which hardware it concerns.
    EXPECT_EQ(offers[0].device_ids, each.devices) << each.name;
  }
}

TEST_F(ScanRunnerTest, ForgettingTheResultsDropsEveryReviewMadeFromThemButKeepsTheInventory) {
  const model::UpdatePlan plan{.id = "plan"};
  // Writes one item into each kind of stored review directly, without running a scan, so that
  // every one of them has something to lose when the results are cleared.
  test_support::with_state(*engine_, [&](EngineState& state) {
    state.live_status.inventory = three_devices();
    state.live_status.search = model::UpdateSearch{};
    state.live_status.provider_offers = {model::VendorOffer{.id = "provider:dell:1"}};
    state.plans.emplace(plan.id, plan);
    state.windows_update_result = WindowsUpdateResult{.plan = plan};
    state.restart_review = model::RestartPlan{};
    // This source gets an installation review here and a download review in the loop below, so
    // clearing must drop the whole entry and not just one of its parts.
    state.reviews_by_source["msi-realtek-official"].installation = *json::WrittenJson::from_text("{}");
    for (const char* source : {"nvidia-official", "amd-chipset-official", "amd-graphics-official", "intel-official",
                               "msi-realtek-official"}) {
      state.reviews_by_source[source].downloads.emplace(plan.id, plan);
    }
    state.restoration_reviews.emplace("restore", model::ReviewedRestoration{});
    // Made from a saved last scan, not from the live results.
    state.source_reviews = LastScanReview{.review_id = "restored"};
  });
  // Read after the state has been filled, so the later comparison measures only the change made by
  // clearing.
  const std::uint64_t revision = live().status_revision;

  ASSERT_TRUE(clear_scan_results(*engine_));

  test_support::with_state(*engine_, [&](EngineState& state) {
    EXPECT_EQ(state.live_status.inventory, three_devices());
    EXPECT_FALSE(state.live_status.search);
    EXPECT_TRUE(state.live_status.provider_offers.empty());
    EXPECT_TRUE(state.plans.empty());
    EXPECT_FALSE(state.windows_update_result);
    EXPECT_FALSE(state.restart_review);
    EXPECT_TRUE(state.reviews_by_source.empty());
    EXPECT_TRUE(state.restoration_reviews.empty());
    EXPECT_TRUE(state.source_reviews);
    EXPECT_GT(state.live_status.status_revision, revision);
  });
}

}  // namespace
}  // namespace quillet::engine
