/*
 * Drives the engine's scan operations against scripted sources and checks what they return, what
 * they leave in the engine's state and when they refuse to start. A fixture opens one engine and
 * scripts a two-device machine. Hooks inside the scripted sources look at the live status, or try
 * to cancel, while an operation is under way. The table tests reuse that one engine for all their
 * cases, so they reset the state they depend on at the start of each pass.
 */
#include "engine/scan_operations.h"

#include <thread>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/scan_harness.h"

namespace quillet::engine {
namespace {

using test_support::Behaviour;
using test_support::scan_device;

// Used both for the machine's current devices and for a stored inventory, so the two hold the same
// devices and differ in scanned_at alone.
model::Inventory two_devices(std::uint64_t scanned_at) {
  model::Inventory inventory;
  inventory.scanned_at = scanned_at;
  inventory.devices = {scan_device("PCI\\VEN_8086&DEV_1234\\1", "Ethernet", "PCI\\VEN_8086&DEV_1234"),
                       scan_device("PCI\\VEN_10DE&DEV_2684\\1", "GeForce", "PCI\\VEN_10DE&DEV_2684", "Display")};
  return inventory;
}

class ScanOperationsTest : public ::testing::Test {
 protected:
  ScanOperationsTest() {
    scan_.windows.inventory = two_devices(test_support::kStartTime);
    scan_.vendors.answer_checked_rows();
    engine_ = harness_.open_ok();
  }

  // Copies the status out, so a test or hook compares a snapshot and not a reference to state that
  // a running operation may change.
  model::EngineStatus live() {
    model::EngineStatus copy;
    test_support::with_state(*engine_, [&](EngineState& state) { copy = state.live_status; });
    return copy;
  }
  std::size_t history_size() {
    std::size_t size = 0;
    test_support::with_state(*engine_, [&](EngineState& state) { size = state.history.size(); });
    return size;
  }
  // Writes the progress straight into the state without beginning an operation. Cancelling and
  // starting a full scan can thus be tested against any kind, with nothing really running.
  void show_operation(std::string kind, bool can_cancel) {
    test_support::with_state(*engine_, [&](EngineState& state) {
      state.live_status.operation = model::OperationProgress{.kind = std::move(kind), .can_cancel = can_cancel};
    });
  }

  test_support::EngineHarness harness_;
  test_support::ScriptedScan scan_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(ScanOperationsTest, ScanDevicesStoresTheInventoryAndCannotBeCancelled) {
  std::optional<Result<bool>> cancelled;
  std::optional<model::OperationProgress> shown;
  // Runs in the middle of the inventory read, the one moment at which the operation is visible and
  // a cancel could reach it.
  scan_.windows.inventory_hook = [&] {
    shown = live().operation;
    cancelled = cancel_running_operation(*engine_, true);
  };
  auto inventory = scan_device_inventory(*engine_, scan_.windows);
  ASSERT_TRUE(inventory) << inventory.error().text;
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->kind, "scan");
  EXPECT_EQ(shown->label, "Reading device inventory");
  // The refusal is a successful result holding false, not an error. An unset optional compares
  // unequal, so this also proves that the hook ran.
  EXPECT_EQ(cancelled, Result<bool>(false));
  EXPECT_EQ(live().inventory, *inventory);
  test_support::with_state(*engine_, [](EngineState& state) {
    EXPECT_EQ(state.history.front().title, "Device scan completed");
    EXPECT_EQ(state.history.front().detail, "2 devices identified. No drivers were changed.");
    EXPECT_EQ(state.history.front().outcome, "success");
  });
}

TEST_F(ScanOperationsTest, ASecondOperationIsRefusedWhileASearchRuns) {
  // One source blocks until it is cancelled, which keeps the first search running for as long as
  // the test needs it.
  scan_.vendors.nvidia_behaviour = Behaviour::WaitForCancel;
  std::optional<Result<model::UpdateSearch>> first;
  std::jthread running([&] { first = run_update_search(*engine_, scan_.services(), false); });
  while (scan_.vendors.finished_count() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // A second set of sources with counters of its own: had the refused search got as far as Windows
  // Update, its list of keys would not be empty.
  test_support::ScriptedScan other;
  auto second = run_update_search(*engine_, other.services(), false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "Another operation is already running. Wait for it to finish.");
  EXPECT_EQ(other.windows.keys.size(), 0u);
  auto full = begin_full_scan_state(*engine_);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "Another operation is already running. Wait for it to finish.");

  EXPECT_EQ(cancel_running_operation(*engine_, true), Result<bool>(true));
  // The other thread writes the first result, so it may be read only after this join.
  running.join();
  ASSERT_TRUE(first);
  ASSERT_FALSE(*first);
  EXPECT_EQ(first->error().text, "Scan stopped. Remaining sources were not checked.");
  EXPECT_FALSE(live().operation);
}

TEST_F(ScanOperationsTest, ARequestedRestartRefusesASearchWithoutChangingAnything) {
  test_support::with_state(*engine_, [](EngineState& state) { state.live_status.restart_requested = true; });
  // Taken after the restart flag is set, so the later comparison shows that a refusal adds no
  // history entry.
  const std::size_t before = history_size();
  auto answer = run_update_search(*engine_, scan_.services(), false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text,
            "A Windows restart has already been requested. If Windows cancelled it, close and reopen this app before "
            "another operation.");
  EXPECT_EQ(scan_.windows.inventory_calls, 0);
  EXPECT_EQ(history_size(), before);
}

TEST_F(ScanOperationsTest, CancelAndFullScanAnswerByTheRunningOperation) {
  struct Case {
    const char* name;
    std::optional<std::string> kind;
    bool can_cancel;
    // True limits the cancel to scans: the same running download is left alone with it and
    // cancelled without it.
    bool scan_only;
    bool cancels;
    bool full_scan_allowed;
    // Every cancel but one refused for a foreign operation drops the catalog search run.
    bool search_run_kept;
  };
  // The device scan differs from the foreign download although neither is cancelled: it is a scan
  // that cannot be stopped, so the request still drops the catalog search run, whereas the
  // download keeps it. A full scan is refused only for "search" and "search-resume".
  const Case cases[] = {
      {"nothing running", std::nullopt, false, true, false, true, false},
      {"a download, scans only", "download", true, true, false, true, true},
      {"a download, any operation", "download", true, false, true, true, false},
      {"the device scan", "scan", false, true, false, true, false},
      {"a search", "search", true, true, true, false, false},
      {"a resumed search", "search-resume", true, true, true, false, false},
      {"the catalog search", "hardware-catalog", true, true, true, true, false},
  };
  for (const Case& each : cases) {
    // Puts back a search run and a review before each case, so that their absence afterwards can
    // only come from the calls under test.
    test_support::with_state(*engine_, [](EngineState& state) {
      state.live_status.operation.reset();
      state.catalog_search_run = model::CatalogMetadataDocument{{"u1", model::Stored{.at = 1}}};
      state.source_reviews = LastScanReview{.review_id = "restored"};
    });
    {
      // An operation's start clears the cancel flag that the previous case may have set.
      auto probe = RunningOperation::begin(*engine_, "probe", "probe");
      ASSERT_TRUE(probe) << each.name;
      (void)probe->finish(Result<void>{});
    }
    if (each.kind) show_operation(*each.kind, each.can_cancel);
    EXPECT_EQ(cancel_running_operation(*engine_, each.scan_only), Result<bool>(each.cancels)) << each.name;
    // The engine's cancel flag must agree with the answer: a refused cancel leaves it clear.
    EXPECT_EQ(engine_->cancel_requested(), each.cancels) << each.name;
    EXPECT_EQ(begin_full_scan_state(*engine_).has_value(), each.full_scan_allowed) << each.name;
    test_support::with_state(*engine_, [&](EngineState& state) {
      EXPECT_EQ(state.catalog_search_run.has_value(), each.search_run_kept) << each.name;
      // Only a full scan that may begin forgets the review of a restored offer.
      EXPECT_EQ(state.source_reviews.has_value(), !each.full_scan_allowed) << each.name;
    });
  }
}

TEST_F(ScanOperationsTest, ResumeRerunsOnlyWhatTheStoredScanOfTheSameDevicesLeftUndone) {
  struct Case {
    const char* name;
    // In seconds before kStartTime. A scan 60 seconds old is resumed, one of 1,200 seconds is not.
    std::uint64_t stored_age;
    bool device_added;
    std::optional<model::ScanStage> stored_stage;
    // One read compares the present devices with the stored ones. A second means that the stored
    // scan was rejected and a whole new scan read them again.
    int inventory_calls;
    // Counts Windows Update searches. A scan stopped at the manufacturer packs still needs one,
    // although its inventory is reused; one that had reached the results needs none.
    std::size_t searches;
    model::ScanStage ending_stage;
  };
  const Case cases[] = {
      {"results reached, same devices", 60, false, model::ScanStage::Results, 1, 0, model::ScanStage::Results},
      {"stopped at the packs", 60, false, model::ScanStage::ManufacturerPacks, 1, 1, model::ScanStage::Results},
      {"twenty minutes old", 1'200, false, model::ScanStage::Results, 2, 1, model::ScanStage::Results},
      {"a device added", 60, true, model::ScanStage::Results, 2, 1, model::ScanStage::Results},
      {"nothing stored", 0, false, std::nullopt, 2, 1, model::ScanStage::Results},
  };
  for (const Case& each : cases) {
    // New for each case, so the call counters start at zero while the engine carries over.
    test_support::ScriptedScan scan;
    scan.vendors.answer_checked_rows();
    scan.windows.inventory = two_devices(test_support::kStartTime);
    if (each.device_added) scan.windows.inventory->devices.push_back(scan_device("USB\\NEW\\1", "New", "USB\\NEW"));
    test_support::with_state(*engine_, [&](EngineState& state) {
      state.live_status.inventory.reset();
      state.live_status.search.reset();
      state.live_status.scan_progress.reset();
      // Leaves all three parts empty for the case that stores nothing.
      if (!each.stored_stage) return;
      state.live_status.inventory = two_devices(test_support::kStartTime - each.stored_age);
      state.live_status.search = model::UpdateSearch{};
      model::enter_scan_stage(state.live_status.scan_progress, *each.stored_stage, false);
    });
    std::optional<model::ScanProgress> progress_seen;
    scan.windows.inventory_hook = [&] {
      // The second read belongs to a whole new scan, so the stage seen here shows whether progress
      // went back to the inventory.
      if (scan.windows.inventory_calls == 2) progress_seen = live().scan_progress;
    };

    auto resumed = resume_search(*engine_, scan.services());

    ASSERT_TRUE(resumed) << each.name << ": " << resumed.error().text;
    // The answer is true when the stored scan was continued and false when a new one replaced it.
    EXPECT_EQ(*resumed, each.inventory_calls == 1) << each.name << ": went on from the stored scan";
    EXPECT_EQ(scan.windows.inventory_calls, each.inventory_calls) << each.name;
    EXPECT_EQ(scan.windows.keys.size(), each.searches) << each.name;
    EXPECT_EQ(live().scan_progress->stage, each.ending_stage) << each.name;
    EXPECT_EQ(live().scan_progress->state, model::ScanState::Completed) << each.name;
    if (each.inventory_calls == 2) {
      EXPECT_EQ(progress_seen->stage, model::ScanStage::Inventory) << each.name << ": a whole new scan";
    }
  }
}

TEST_F(ScanOperationsTest, AResumedScanKeepsShowingTheProgressItHadReached) {
  test_support::with_state(*engine_, [&](EngineState& state) {
    state.live_status.inventory = two_devices(test_support::kStartTime);
    model::enter_scan_stage(state.live_status.scan_progress, model::ScanStage::ManufacturerPacks, false);
    // The stored scan had failed, so the Running state seen during the resumed checks must have
    // been set by the resume.
    state.live_status.scan_progress->state = model::ScanState::Failed;
  });
  // The sources run while the report is at the Windows Update stage.
  std::optional<model::ScanProgress> during;
  scan_.vendors.during_checks = [&] { during = live().scan_progress; };

  auto resumed = resume_search(*engine_, scan_.services());

  ASSERT_TRUE(resumed) << resumed.error().text;
  EXPECT_TRUE(*resumed);
  // Progress stays at the packs, 4 of 6 checks, though the sources are being run again. Showing
  // the stage they belong to would make it jump backwards.
  EXPECT_EQ(during, (model::ScanProgress{.stage = model::ScanStage::ManufacturerPacks,
                                         .completed_checks = 4,
                                         .total_checks = 6,
                                         .state = model::ScanState::Running}));
  EXPECT_EQ(live().scan_progress->stage, model::ScanStage::Results);
}

TEST_F(ScanOperationsTest, TheHardwareCatalogSearchNeedsConsentAndRunsInItsMode) {
  auto refused = search_catalog_for_hardware(*engine_, scan_.services(), {.confirmed = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Confirm sending model Hardware IDs to Microsoft Catalog before searching");
  EXPECT_EQ(history_size(), 0u) << "refused before the operation starts";

  // Both modes run on the same catalog, and the recorded scopes must come out in this order, false
  // and then true.
  for (bool all_devices : {false, true}) {
    auto found =
        search_catalog_for_hardware(*engine_, scan_.services(), {.confirmed = true, .all_devices = all_devices});
    ASSERT_TRUE(found) << found.error().text;
  }
  EXPECT_EQ(scan_.catalog.scopes, (std::vector<bool>{false, true}));
  EXPECT_FALSE(live().scan_progress) << "a catalog-only search moves no scan progress";

  // Replaces the catalog search and keeps the other scripted services, so the failure can come
  // from that one alone.
  UnavailableHardwareCatalogSearch unavailable;
  ScanServices without{scan_.windows, scan_.vendors, unavailable, scan_.schedule, scan_.manufacturer_catalog};
  auto missing = search_catalog_for_hardware(*engine_, without, {.confirmed = true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, kHardwareCatalogUnavailableText);
  // Unlike the missing consent, this failure arises inside a started operation, and its text is
  // also kept as the engine's last error.
  EXPECT_EQ(live().last_error, std::string(kHardwareCatalogUnavailableText));
}

}  // namespace
}  // namespace quillet::engine
