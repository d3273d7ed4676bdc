/*
 * Answers the status, refresh and import commands of a catalog feed that cannot deliver a catalog.
 * Refresh and import share one frame: it begins the operation, publishes whether cancelling is
 * offered, runs a short attempt and settles with an error. An import first goes through the picker
 * and a bounded read outside the operation gate, then enters that frame. The last feed check in
 * the engine state links a refresh to the status answers that follow it.
 */
#include "engine/catalog_feed_operations.h"

#include <optional>
#include <utility>

#include "engine/engine_state.h"
#include "model/scan/history.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

// The frame of a feed operation that this build can only answer with the unavailable text.
Result<model::CatalogFeedStatus> run_unavailable_feed_operation(Engine& engine, std::string_view kind,
                                                                std::string_view label, bool can_cancel,
                                                                const std::function<Result<void>()>& attempt) {
  auto running = RunningOperation::begin(engine, kind, label);
  if (!running) return std::unexpected(running.error());
  if (auto state = lock_operation_state(engine)) {
    (**state).live_status.operation->can_cancel = can_cancel;
    // The operation was already published by begin, so the change to can_cancel needs a revision
    // of its own.
    ++(**state).live_status.status_revision;
  } else {
    // The operation has begun by now, so a state that cannot be locked still goes through finish
    // instead of a plain return.
    return running->finish(Result<model::CatalogFeedStatus>(std::unexpected(state.error())));
  }
  // The state lock ended with the if above. The refresh attempt takes that lock itself, so it has
  // to run outside it.
  Result<void> outcome = attempt();
  // An attempt that succeeds is still turned into the unavailable error, so this frame has no
  // successful answer.
  Result<model::CatalogFeedStatus> answer =
      outcome ? fail(ErrorKind::unavailable, model::kCatalogNotAvailable) : std::unexpected(outcome.error());
  return running->finish(std::move(answer));
}

}  // namespace

Result<void> manufacturer_catalog_unavailable_error() {
  return fail(ErrorKind::unavailable, model::kCatalogNotAvailable);
}

std::string manufacturer_catalog_unavailable_text() { return std::string(model::kCatalogNotAvailable); }

model::CatalogFeedStatus build_catalog_status(Engine& engine) {
  std::optional<model::FeedCheck> last_feed_check;
  // When the lock fails, the status is built as if no feed check had been made.
  if (auto state = lock_operation_state(engine)) last_feed_check = (**state).last_feed_check;
  return model::unconfigured_catalog_status(std::move(last_feed_check));
}

Result<void> record_catalog_refresh_failure(Engine& engine) {
  auto state = lock_operation_state(engine);
  // A refresh that cannot lock the state answers the lock's error and leaves the previous feed
  // check in place.
  if (!state) return std::unexpected(state.error());
  (**state).last_feed_check = model::failed_feed_check(engine.clock().now_unix_seconds());
  return manufacturer_catalog_unavailable_error();
}

Result<model::CatalogFeedStatus> refresh_signed_catalog(Engine& engine) {
  return run_unavailable_feed_operation(engine, model::history_kind::kCatalogRefresh, kCatalogRefreshLabel, true,
                                        [&engine] { return record_catalog_refresh_failure(engine); });
}

Result<model::CatalogFeedStatus> verify_imported_catalog(Engine& engine) {
  return run_unavailable_feed_operation(engine, model::history_kind::kCatalog, kCatalogImportLabel, false,
                                        [] { return manufacturer_catalog_unavailable_error(); });
}

Result<model::CatalogFeedStatus> import_signed_catalog(Engine& engine, const JsonFilePicker& pick_json_file) {
  // The file is chosen before the operation begins, never while another runs.
  if (auto idle = check_no_operation_running(engine); !idle) return std::unexpected(idle.error());
  auto path = pick_json_file(kCatalogImportPickerTitle);
  if (!path) return std::unexpected(path.error());
  // Nothing in this build reads a catalog's content; it is only bounded before the answer.
  auto bytes = platform::read_state_file(*path, kImportedCatalogMaxBytes);
  if (!bytes) return std::unexpected(bytes.error());
  // The idle test above does not hold the gate while the dialog is open, so this call can still
  // answer busy.
  return verify_imported_catalog(engine);
}

}  // namespace quillet::engine
