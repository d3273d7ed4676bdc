// The scan, search and status commands.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/command_bodies.h"
#include "engine/status_snapshot.h"
#include "json/record.h"
#include "model/scan/history.h"
#include "model/scan/inventory.h"
#include "model/scan/status_snapshot.h"
#include "windows_services/device_inventory.h"

namespace quillet::app {
namespace {

constexpr std::string_view kInventoryLabel = "Reading the device inventory";
constexpr std::string_view kFullScanReadyText = "Ready for a full scan.";

// The operations that a cancellation limited to scans may stop.
constexpr std::string_view kScanKinds[] = {"scan", "search", "search-resume", "hardware-catalog", "catalog-resolution"};
// Both kinds also stand in kScanKinds, so a search that makes begin_full_scan_state answer busy
// can still be stopped by a cancellation limited to scans.
constexpr std::string_view kSearchKinds[] = {"search", "search-resume"};

// Compares whole strings, case included: "search-resume" matches only because it is listed itself,
// not because it begins with "search".
bool is_one_of(std::string_view kind, std::span<const std::string_view> kinds) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

// The bare words true and false are already complete JSON, so this answer needs no
// json::write_checked and cannot fail.
std::string boolean_answer(bool value) { return value ? "true" : "false"; }

// Refused while a search runs; any other operation may go on beside the preparation.
Result<std::string> begin_full_scan_state(engine::Engine& engine) {
  auto state = engine::lock_operation_state(engine);
  if (!state) return std::unexpected(std::move(state.error()));
  const auto& operation = (*state)->live_status.operation;
  // With no live operation, or with one of kind "scan", the answer is the ready text; with
  // "search" or "search-resume" it is the busy error.
  if (operation && is_one_of(operation->kind, kSearchKinds)) {
    return fail(ErrorKind::busy, engine::kOperationRunningText);
  }
  return std::string(kFullScanReadyText);
}

// True when a running operation that offers a cancel was asked to stop; it sees the flag at its
// next check and answers its own command.
Result<bool> cancel_running_operation(engine::Engine& engine, bool scan_only) {
  // The lock is held until request_cancel() has run, so the operation judged here is still the one
  // recorded as live when the flag is set. Releasing it earlier could send the stop to an
  // operation that began in between.
  auto state = engine::lock_operation_state(engine);
  if (!state) return std::unexpected(std::move(state.error()));
  const auto& operation = (*state)->live_status.operation;
  // A limited cancel leaves other work alone: for a running kind outside kScanKinds the answer is
  // false, not an error, and the flag stays unset. When nothing runs, the next check gives the
  // same false.
  if (scan_only && operation && !is_one_of(operation->kind, kScanKinds)) return false;
  if (!operation || !operation->can_cancel) return false;
  engine.request_cancel();
  return true;
}

// The short form only when the caller already holds the current revision.
Result<std::string> read_engine_status(engine::Engine& engine, std::optional<std::uint64_t> known_revision) {
  auto status = engine::current_status(engine);
  if (!status) return std::unexpected(std::move(status.error()));
  return model::write_status_answer(*status, known_revision);
}

}  // namespace

// Reads the inventory inside a RunningOperation frame, then publishes it in the live status and
// returns the same inventory as JSON. The state lock is not taken here until the reading is over,
// so this function does not hold it during the slow part.
Result<std::string> scan_devices_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto frame = engine::RunningOperation::begin(**engine, model::history_kind::kScan, kInventoryLabel);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // Reading the inventory cannot be stopped half-way: its progress never offers a cancel.
  const std::atomic<bool> never_stopped{false};
  // The result goes through finish() whether it succeeded or failed, so the frame is closed before
  // the error is returned or the status is changed.
  auto inventory = frame->finish(windows_services::collect_device_inventory(&never_stopped));
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  // If the lock cannot be had, the caller still gets the inventory just read; only the shared
  // status keeps its earlier one.
  if (auto state = engine::lock_operation_state(**engine)) {
    (*state)->live_status.inventory = *inventory;
    // Raised under the same lock as the new inventory, so the two are seen together. If the
    // revision goes from 7 to 8, a caller that sends knownRevision 7 gets the full status; without
    // this step it would get the short form and miss the new inventory.
    ++(*state)->live_status.status_revision;
  }
  return json::write_checked(*inventory);
}

Result<std::string> search_updates_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto recent = request.arguments.optional_bool("useRecentDatabase");
  if (!recent) return std::unexpected(std::move(recent.error()));
  return fail(ErrorKind::unavailable, not_built_text(request.name));
}

Result<std::string> resume_scan_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return fail(ErrorKind::unavailable, not_built_text(request.name));
}

// Starts nothing and reserves nothing: it only looks at the live status, so a search may still
// begin between this answer and the caller's next command.
Result<std::string> begin_full_scan_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto ready = begin_full_scan_state(**engine);
  if (!ready) return std::unexpected(std::move(ready.error()));
  return json::write_checked(*ready);
}

// An answer of true means that the stop was requested, not that the operation has ended; false
// means that nothing running could be cancelled under these terms.
Result<std::string> cancel_operation_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto scan_only = request.arguments.optional_bool("scanOnly");
  if (!scan_only) return std::unexpected(std::move(scan_only.error()));
  auto requested = cancel_running_operation(**engine, *scan_only);
  if (!requested) return std::unexpected(std::move(requested.error()));
  return boolean_answer(*requested);
}

// A caller without a status yet leaves out knownRevision and gets the full form. A value that
// cannot be read as an unsigned number is an error, not treated as absent.
Result<std::string> get_status_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto known = request.arguments.optional_unsigned("knownRevision");
  if (!known) return std::unexpected(std::move(known.error()));
  return read_engine_status(**engine, *known);
}

}  // namespace quillet::app
