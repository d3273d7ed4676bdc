/*
 * Runs the device scan, the update search, its resumption and the hardware catalog search, and
 * handles requests to cancel them. begin_scan_operation opens the running operation and clears
 * what its Restart value names; the work then runs, and end_scan_operation settles the scan
 * progress before finishing. Results are shared through the live status, which is touched only
 * under the state lock, and status_revision goes up with the direct changes made to it here.
 * Cancelling is cooperative: a request is recorded on the engine, and the running work has to
 * notice it.
 */
#include "engine/scan_operations.h"

#include <array>
#include <atomic>
#include <utility>

#include "engine/activity_history.h"
#include "engine/engine_state.h"
#include "engine/scan_report.h"
#include "model/scan/history.h"

namespace quillet::engine {
namespace {

// The kinds a scan-only cancel may stop. A kind missing from this list makes
// cancel_running_operation answer false for such a request.
constexpr std::array<std::string_view, 5> kScanKinds{model::history_kind::kScan, model::history_kind::kSearch,
                                                     model::history_kind::kSearchResume, kHardwareCatalogKind,
                                                     kCatalogResolutionKind};

// Everything clears the sent-finding mark and the scan progress. FindingsOnly keeps the progress,
// whose stage the resume still has to read, and Nothing leaves both alone.
enum class Restart { Everything, FindingsOnly, Nothing };

// The start of a scan operation: the common frame, then its cancel flag and what
// it clears of the previous scan.
Result<RunningOperation> begin_scan_operation(Engine& engine, std::string_view kind, std::string_view label,
                                              bool can_cancel, Restart restart) {
  auto operation = RunningOperation::begin(engine, kind, label);
  if (!operation) return operation;
  auto state = lock_operation_state(engine);
  // The operation is already open, so it has to be finished here. The result of finish is dropped
  // because the same lock error is returned next.
  if (!state) {
    (void)operation->finish(Result<void>(std::unexpected(state.error())));
    return std::unexpected(state.error());
  }
  EngineState& current = **state;
  current.live_status.operation->can_cancel = can_cancel;
  if (restart != Restart::Nothing) current.first_finding_sent = false;
  if (restart == Restart::Everything) current.live_status.scan_progress.reset();
  ++current.live_status.status_revision;
  return operation;
}

// The end of a scan operation that moved the scan progress.
template <class T>
Result<T> end_scan_operation(Engine& engine, RunningOperation& operation, Result<T> outcome) {
  // The progress is settled before the operation is finished, and the lock is released in between.
  // If the lock cannot be taken, the progress stays as it was but the operation still ends.
  if (auto state = lock_operation_state(engine)) {
    model::EngineStatus& live = (**state).live_status;
    if (live.scan_progress) {
      if (outcome) {
        model::complete_scan(*live.scan_progress);
      } else {
        model::fail_scan(*live.scan_progress);
      }
      ++live.status_revision;
    }
  }
  return operation.finish(std::move(outcome));
}

// Old results are cleared before the devices are read, so a failed read does not leave them
// standing as current.
Result<model::Inventory> collect_and_store_inventory(Engine& engine, WindowsScanServices& windows) {
  if (auto cleared = clear_scan_results(engine); !cleared) return std::unexpected(cleared.error());
  // This operation cannot be cancelled, so its inventory query watches a flag of its own.
  const std::atomic<bool> never_set{false};
  auto inventory = windows.collect_device_inventory(&never_set);
  if (!inventory) return inventory;
  {
    // The inner scope releases the lock before append_activity is called. The search, its
    // coverage, the offers and the plans were made for an earlier inventory, so they are dropped
    // in the same step that stores the new one.
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    EngineState& current = **state;
    current.live_status.inventory = *inventory;
    current.live_status.search.reset();
    current.live_status.scan_coverage.reset();
    current.live_status.provider_offers.clear();
    current.plans.clear();
    ++current.live_status.status_revision;
  }
  // The inventory is read and stored; a history that cannot take the entry must not undo that.
  (void)append_activity(
      engine, model::history_kind::kScan, kDeviceScanCompletedTitle,
      fill_placeholder(std::string(kDeviceScanCompletedDetailTemplate), "{n}", inventory->devices.size()),
      model::history_outcome::kSuccess);
  return inventory;
}

// Copied from the live status under one lock, so the three values describe the same moment and can
// be judged after the lock is released.
struct Checkpoint {
  std::optional<model::Inventory> inventory{};
  bool reached_results = false;
  bool has_search = false;
};

// True when the search went on from the stored scan, false when a fresh one ran instead.
Result<bool> resume_from_checkpoint(Engine& engine, const ScanServices& services) {
  // The devices are read again even when the stored scan turns out to be usable, because only a
  // fresh reading can show that they have not changed. If it fails, the resume fails.
  auto fresh = services.windows.collect_device_inventory(&engine.cancel_flag());
  if (!fresh) return std::unexpected(fresh.error());
  Checkpoint stored;
  {
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    const model::EngineStatus& live = (*state)->live_status;
    stored.inventory = live.inventory;
    stored.reached_results = live.scan_progress && live.scan_progress->stage == model::ScanStage::Results;
    stored.has_search = live.search.has_value();
  }
  const std::uint64_t now = engine.clock().now_unix_seconds();
  // The order matters: now is unsigned, so a scan time in the future would wrap the subtraction to
  // a huge age. With now at 10000, a scan at 9100 is 900 seconds old and usable, one at 9099 is
  // too old, and one at 10001 is refused by the second test.
  bool usable = stored.inventory && stored.inventory->scanned_at <= now &&
                now - stored.inventory->scanned_at <= kScanCheckpointSeconds;
  if (usable) {
    // Equal fingerprints decide whether the stored scan still fits this PC. A fingerprint that
    // cannot be made ends the resume with an error instead of starting a fresh search.
    auto stored_fingerprint = model::inventory_fingerprint(*stored.inventory);
    if (!stored_fingerprint) return std::unexpected(std::move(stored_fingerprint.error()));
    auto fresh_fingerprint = model::inventory_fingerprint(*fresh);
    if (!fresh_fingerprint) return std::unexpected(std::move(fresh_fingerprint.error()));
    usable = *stored_fingerprint == *fresh_fingerprint;
  }
  // The stored scan had already finished, so nothing is run again; only a cancel that arrived
  // meanwhile is still honoured.
  if (usable && stored.reached_results && stored.has_search) {
    if (auto stopped = check_scan_cancelled(engine); !stopped) return std::unexpected(stopped.error());
    return true;
  }
  if (usable) {
    // The stored inventory is handed on, not the fresh one, which served for the comparison only.
    auto search = run_scan_default(engine, services, std::move(stored.inventory));
    if (!search) return std::unexpected(search.error());
    return true;
  }
  {
    // begin_scan_operation kept the old progress for the checks above. It no longer applies once
    // the stored scan is rejected, so it is cleared before the fresh search.
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    (*state)->live_status.scan_progress.reset();
    ++(*state)->live_status.status_revision;
  }
  auto search = run_scan_default(engine, services, std::nullopt);
  if (!search) return std::unexpected(search.error());
  return false;
}

}  // namespace

Result<model::Inventory> scan_device_inventory(Engine& engine, WindowsScanServices& windows) {
  auto operation =
      begin_scan_operation(engine, model::history_kind::kScan, kScanLabel, /*can_cancel=*/false, Restart::Everything);
  if (!operation) return std::unexpected(operation.error());
  return end_scan_operation(engine, *operation, collect_and_store_inventory(engine, windows));
}

Result<model::UpdateSearch> run_update_search(Engine& engine, const ScanServices& services, bool use_recent_database) {
  auto operation = begin_scan_operation(engine, model::history_kind::kSearch, kSearchLabel, /*can_cancel=*/true,
                                        Restart::Everything);
  if (!operation) return std::unexpected(operation.error());
  auto scanned = run_scan(engine, services, std::nullopt, use_recent_database, /*include_catalog=*/false);
  // Only the search part of the scan is answered; the catalog was not asked for.
  Result<model::UpdateSearch> outcome =
      scanned ? Result<model::UpdateSearch>(std::move(scanned->search)) : std::unexpected(std::move(scanned.error()));
  return end_scan_operation(engine, *operation, std::move(outcome));
}

// Starts with FindingsOnly because resume_from_checkpoint reads the stage of the earlier progress;
// a full restart would erase it and a finished scan would never be recognised.
Result<bool> resume_search(Engine& engine, const ScanServices& services) {
  auto operation = begin_scan_operation(engine, model::history_kind::kSearchResume, kResumeLabel, /*can_cancel=*/true,
                                        Restart::FindingsOnly);
  if (!operation) return std::unexpected(operation.error());
  return end_scan_operation(engine, *operation, resume_from_checkpoint(engine, services));
}

// Opens no operation of its own: it only checks the running one and drops the pending review. A
// running device scan or catalog-only search does not refuse it.
Result<void> begin_full_scan_state(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  const auto& operation = (*state)->live_status.operation;
  if (operation &&
      (operation->kind == model::history_kind::kSearch || operation->kind == model::history_kind::kSearchResume)) {
    return fail(ErrorKind::busy, kOperationRunningText);
  }
  // A full scan replaces the restored last scan that the pending review was made from.
  (*state)->source_reviews.reset();
  return {};
}

Result<bool> cancel_running_operation(Engine& engine, bool scan_only) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  const auto& operation = (*state)->live_status.operation;
  // A running operation of another kind is left alone, and the function returns before anything is
  // changed.
  if (scan_only && operation && std::find(kScanKinds.begin(), kScanKinds.end(), operation->kind) == kScanKinds.end()) {
    return false;
  }
  (*state)->catalog_search_run.reset();
  // The catalog run has been dropped by now, even if nothing can be cancelled: during a device
  // scan the answer is false, yet the run is gone.
  if (!operation || !operation->can_cancel) return false;
  engine.request_cancel();
  // True means that the cancel was requested, not that the work has stopped.
  return true;
}

Result<model::HardwareCatalogState> search_catalog_for_hardware(Engine& engine, const ScanServices& services,
                                                                const HardwareCatalogRequest& request) {
  // Checked before any operation opens, so an unconfirmed request reaches neither the catalog nor
  // the running status.
  if (!request.confirmed) return fail(std::string(kConfirmCatalogText));
  // The catalog-only mode leaves the progress of the last scan alone, so it calls finish directly;
  // end_scan_operation would mark that progress as complete or failed.
  if (!request.include_sources) {
    auto operation = begin_scan_operation(engine, kHardwareCatalogKind, kHardwareCatalogLabel, /*can_cancel=*/true,
                                          Restart::Nothing);
    if (!operation) return std::unexpected(operation.error());
    if (engine.cancel_requested()) {
      return operation->finish(
          Result<model::HardwareCatalogState>(fail(ErrorKind::cancelled, model::kScanStoppedText)));
    }
    return operation->finish(services.catalog.run_hardware_catalog_search(engine, request.all_devices));
  }
  auto operation = begin_scan_operation(engine, model::history_kind::kSearch, kSearchLabel, /*can_cancel=*/true,
                                        Restart::Everything);
  if (!operation) return std::unexpected(operation.error());
  // Starts as cancelled so that a cancel seen before the scan still passes through
  // end_scan_operation, which then marks any progress as failed.
  Result<model::HardwareCatalogState> outcome = fail(ErrorKind::cancelled, model::kScanStoppedText);
  if (!engine.cancel_requested()) {
    auto scanned = run_scan(engine, services, std::nullopt, request.use_recent_database, /*include_catalog=*/true);
    if (!scanned) {
      outcome = std::unexpected(std::move(scanned.error()));
    } else if (!scanned->catalog) {
      // A scan that succeeds without a catalog result is still a failure here, since the catalog
      // state is what the caller asked for.
      outcome = fail(std::string(kCatalogNotFinishedText));
    } else {
      outcome = std::move(*scanned->catalog);
    }
  }
  return end_scan_operation(engine, *operation, std::move(outcome));
}

}  // namespace quillet::engine
