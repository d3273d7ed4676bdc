/*
 * Works out the parts of the engine's status that depend on scan steps or on the clock, and writes
 * the status answers as JSON. The scan functions change one progress record in place as stages are
 * entered and the scan ends. The freshness and restart functions take `now` and return new values,
 * which the caller must put into the EngineStatus before write_status_answer, since that function
 * writes them as it finds them. Candidate resolution has its own path: count_candidates builds the
 * counters and write_inventory_status writes them key by key.
 */
#include "model/scan/status_snapshot.h"

#include <algorithm>
#include <limits>

namespace quillet::model {

// The unnamed argument only picks the overload by its enum type; its value is not read. The table
// is static, so the returned reference stays good after the call.
const json::EnumTable<ScanStage>& json_texts(ScanStage) {
  static const json::EnumTable<ScanStage> table{{ScanStage::Inventory, "inventory"},
                                                {ScanStage::WindowsUpdate, "windowsUpdate"},
                                                {ScanStage::Catalog, "catalog"},
                                                {ScanStage::IndividualDrivers, "individualDrivers"},
                                                {ScanStage::ManufacturerPacks, "manufacturerPacks"},
                                                {ScanStage::Results, "results"}};
  return table;
}

const json::EnumTable<ScanState>& json_texts(ScanState) {
  static const json::EnumTable<ScanState> table{
      {ScanState::Running, "running"}, {ScanState::Completed, "completed"}, {ScanState::Failed, "failed"}};
  return table;
}

const json::EnumTable<FreshnessState>& json_texts(FreshnessState) {
  static const json::EnumTable<FreshnessState> table{
      {FreshnessState::NotChecked, "notChecked"}, {FreshnessState::Fresh, "fresh"}, {FreshnessState::Stale, "stale"}};
  return table;
}

const json::RecordTable<ScanProgress> ScanProgress::json_table{
    "ScanProgress",
    json::Strict,
    json::field("stage", &ScanProgress::stage),
    json::field("completedChecks", &ScanProgress::completed_checks),
    json::field("totalChecks", &ScanProgress::total_checks),
    json::field("state", &ScanProgress::state)};

const json::RecordTable<FoundDevice> FoundDevice::json_table{
    "FoundDevice", json::Strict, json::field("deviceId", &FoundDevice::device_id),
    json::field("name", &FoundDevice::name), json::field("version", &FoundDevice::version)};

const json::RecordTable<OperationProgress> OperationProgress::json_table{
    "OperationProgress",
    json::Strict,
    json::field("kind", &OperationProgress::kind),
    json::field("label", &OperationProgress::label),
    json::field("completedBytes", &OperationProgress::completed_bytes),
    json::field("totalBytes", &OperationProgress::total_bytes),
    json::field("canCancel", &OperationProgress::can_cancel),
    json::field("found", &OperationProgress::found, json::omit_when_empty)};

const json::RecordTable<UpdateFreshness> UpdateFreshness::json_table{
    "UpdateFreshness",
    json::Strict,
    json::field("state", &UpdateFreshness::state),
    json::field("checkedAt", &UpdateFreshness::checked_at),
    json::field("expiresAt", &UpdateFreshness::expires_at),
    json::field("message", &UpdateFreshness::message)};

// `lastErrorKind` is the one key here with an omit rule: thirteen keys are written without it,
// fourteen with it.
const json::RecordTable<EngineStatus> EngineStatus::json_table{
    "EngineStatus",
    json::Strict,
    json::field("statusRevision", &EngineStatus::status_revision),
    json::field("scanCoverage", &EngineStatus::scan_coverage),
    json::field("scanProgress", &EngineStatus::scan_progress),
    json::field("inventory", &EngineStatus::inventory),
    json::field("search", &EngineStatus::search),
    json::field("operation", &EngineStatus::operation),
    json::field("lastError", &EngineStatus::last_error),
    json::field("lastErrorKind", &EngineStatus::last_error_kind, json::omit_when_absent),
    json::field("stagedIds", &EngineStatus::staged_ids),
    json::field("rebootRequired", &EngineStatus::reboot_required),
    json::field("restartStatus", &EngineStatus::restart_status),
    json::field("restartRequested", &EngineStatus::restart_requested),
    json::field("updateFreshness", &EngineStatus::update_freshness),
    json::field("providerOffers", &EngineStatus::provider_offers)};

const json::RecordTable<EngineStatusShort> EngineStatusShort::json_table{
    "EngineStatusShort",
    json::Strict,
    json::field("statusRevision", &EngineStatusShort::status_revision),
    json::field("operation", &EngineStatusShort::operation),
    json::field("updateFreshness", &EngineStatusShort::update_freshness),
    json::field("restartStatus", &EngineStatusShort::restart_status)};

void enter_scan_stage(std::optional<ScanProgress>& progress, ScanStage stage, bool resumed) {
  // A stage's position doubles as the number of checks done before it: Inventory gives 0 and
  // Results gives 5. Reordering ScanStage therefore changes the reported progress.
  const auto number = static_cast<std::uint8_t>(stage);
  // Keeps a resumed scan from counting backwards. With 4 checks completed, re-entering Catalog (2)
  // changes only the state and leaves the stage and the 4 as they were; reaching ManufacturerPacks
  // (4) is no longer below the count, so the record is rebuilt from there.
  if (resumed && progress && number < progress->completed_checks) {
    progress->state = ScanState::Running;
    return;
  }
  progress = ScanProgress{
      .stage = stage, .completed_checks = number, .total_checks = kScanStageCount, .state = ScanState::Running};
}

void complete_scan(ScanProgress& progress) {
  progress.state = ScanState::Completed;
  // Entering the last stage leaves the count at 5 of 6, so the final step is made here.
  progress.completed_checks = progress.total_checks;
}

// The stage and the count stay, so the record still shows how far the scan got.
void fail_scan(ScanProgress& progress) { progress.state = ScanState::Failed; }

UpdateFreshness compute_update_freshness(const UpdateSearch* search, std::uint64_t now) {
  if (!search) {
    return UpdateFreshness{};
  }
  // Starts as stale and is raised to fresh only at the end, so the early return below needs no
  // state of its own.
  UpdateFreshness freshness{.state = FreshnessState::Stale, .message = std::string(kStaleMessage)};
  bool consistent = true;
  for (const SourceStatus& source : search->sources) {
    // A source with another status neither sets the date nor spoils the result: one recent checked
    // source beside an unchecked one still gives fresh.
    if (source.status != source_status::kChecked) {
      continue;
    }
    const std::uint64_t at = source.checked_at;
    // The earliest check wins, so the reported expiry is that of the source that runs out first.
    if (!freshness.checked_at || at < *freshness.checked_at) {
      freshness.checked_at = at;
    }
    // `at > now` must be tested before the subtraction, which is unsigned and would wrap for a
    // later time. With `now` at 10,000, a check at 9,101 is 899 seconds old and passes, while one
    // at 9,100 fails. The loop goes on after a failure so that `checked_at` still ends as the
    // earliest time.
    if (at == 0 || at > now || now - at >= kFreshnessSeconds) {
      consistent = false;
    }
  }
  if (!freshness.checked_at) {
    return freshness;
  }
  // Leaves `expires_at` absent when the sum would overflow. Otherwise it is set for stale results
  // too: a check at 1,000 gives 1,900 even if `now` is past that.
  if (*freshness.checked_at <= std::numeric_limits<std::uint64_t>::max() - kFreshnessSeconds) {
    freshness.expires_at = *freshness.checked_at + kFreshnessSeconds;
  }
  if (consistent) {
    freshness.state = FreshnessState::Fresh;
    freshness.message = kFreshMessage;
  }
  return freshness;
}

RestartStatus reported_restart_status(const RestartStatus& stored, std::uint64_t now) {
  // The order of the tests keeps the unsigned subtraction from wrapping. An age of 59 seconds is
  // current, 60 is not.
  const bool current =
      stored.checked_at && *stored.checked_at <= now && now - *stored.checked_at < kRestartObservationSeconds;
  if (current) {
    return stored;
  }
  RestartStatus reported = stored;
  reported.state = RestartState::Unknown;
  reported.message = kRestartNotCurrentMessage;
  reported.installer_busy.reset();
  reported.code = std::string(kRestartNotCurrent);
  return reported;
}

std::string write_status_answer(const EngineStatus& status, std::optional<std::uint64_t> known_revision) {
  // Revisions are compared for equality, not order, so a caller that knows a higher number also
  // gets the full form, as does one that knows none. On a match the operation, freshness and
  // restart status are still sent.
  if (known_revision && *known_revision == status.status_revision) {
    return json::write(EngineStatusShort{.status_revision = status.status_revision,
                                         .operation = status.operation,
                                         .update_freshness = status.update_freshness,
                                         .restart_status = status.restart_status});
  }
  return json::write(status);
}

InventoryStatus count_candidates(std::uint64_t inventory_scanned_at, const std::vector<std::string_view>& statuses,
                                 bool running, bool cancelled) {
  InventoryStatus status{.inventory_scanned_at = inventory_scanned_at,
                         .total = statuses.size(),
                         .running = running,
                         .cancelled = cancelled};
  for (std::string_view candidate : statuses) {
    if (candidate == candidate_status::kPending) {
      ++status.pending;
    } else if (candidate == candidate_status::kFailed) {
      ++status.failed;
    } else if (candidate == candidate_status::kReviewable) {
      ++status.reviewable;
    }
  }
  // Has to follow the loop, when `pending` is final. Failed candidates and those with a status not
  // counted above are completed too: one pending, one failed and one of another status give a
  // total of 3 and 2 completed.
  status.completed = status.total - status.pending;
  return status;
}

std::string write_inventory_status(const InventoryStatus& status, const CandidatesFieldWriter& write_candidates_field) {
  std::string out;
  out.reserve(json::kAnswerReserve);
  json::Writer writer(out);
  writer.begin_object();
  writer.key("inventoryScannedAt");
  writer.unsigned_integer(status.inventory_scanned_at);
  writer.key("total");
  writer.unsigned_integer(status.total);
  writer.key("completed");
  writer.unsigned_integer(status.completed);
  writer.key("pending");
  writer.unsigned_integer(status.pending);
  writer.key("failed");
  writer.unsigned_integer(status.failed);
  writer.key("reviewable");
  writer.unsigned_integer(status.reviewable);
  writer.key("running");
  writer.boolean(status.running);
  writer.key("cancelled");
  writer.boolean(status.cancelled);
  // Runs while the object is still open, so the function must be set and must write a whole key
  // with its value, leaving the object for the next line to close.
  write_candidates_field(writer);
  writer.end_object();
  return out;
}

}  // namespace quillet::model
