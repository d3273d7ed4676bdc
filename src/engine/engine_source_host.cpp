/*
 * Carries a source's calls into the engine. An operation starts as a RunningOperation frame, which
 * moves into a hold given to the source and ends through that hold. In between, label and progress
 * changes edit the live status under the state lock and raise its revision. The other calls
 * forward to engine functions or pass a broken lock back as an error.
 */
#include "engine/engine_source_host.h"

#include <memory>
#include <utility>

#include "engine/activity_history.h"
#include "engine/live_status.h"
#include "engine/scan_runner.h"
#include "engine/settings_operations.h"

namespace quillet::engine {
namespace {

// The engine's running-operation frame behind a source's hold.
class EngineOperationHold final : public sources::OperationHold {
 public:
  explicit EngineOperationHold(RunningOperation running) : running_(std::move(running)) {}
  void settle(const Error* failure) override {
    // The source reports only an error pointer, null for success, so the outcome is rebuilt as the
    // Result that finish() takes; the error is copied.
    if (failure != nullptr) {
      (void)running_.finish(Result<void>(std::unexpected(*failure)));
    } else {
      (void)running_.finish(Result<void>{});
    }
  }

 private:
  RunningOperation running_;
};

}  // namespace

Result<sources::RunningSourceOperation> EngineSourceHost::begin_operation(std::string_view kind, std::string_view label,
                                                                          bool can_cancel) {
  auto running = RunningOperation::begin(engine_, kind, label);
  if (!running) return std::unexpected(std::move(running.error()));
  // The common frame does not offer cancelling, so it is added in a second locked step once the
  // operation has begun.
  if (can_cancel) {
    auto marked = with_live_status(engine_, [](LiveStatus& held) {
      model::EngineStatus& live = held.status;
      if (live.operation) live.operation->can_cancel = true;
      ++live.status_revision;
    });
    // The operation has already begun here, so the frame is finished with the lock error before
    // that error is returned.
    if (!marked) return std::unexpected(running->finish(std::move(marked)).error());
  }
  return sources::RunningSourceOperation(std::make_unique<EngineOperationHold>(std::move(*running)));
}

Result<void> EngineSourceHost::check_no_operation_running() { return engine::check_no_operation_running(engine_); }

void EngineSourceHost::relabel_operation(std::string label) {
  // A broken state lock leaves the label as it was.
  (void)with_live_status(engine_, [&label](LiveStatus& held) {
    if (held.status.operation) {
      held.status.operation->label = std::move(label);
      ++held.status.status_revision;
    }
  });
}

void EngineSourceHost::report_progress(std::uint64_t completed, std::uint64_t total) {
  // A broken state lock leaves the progress as it was.
  (void)with_live_status(engine_, [completed, total](LiveStatus& held) {
    model::EngineStatus& live = held.status;
    ++live.status_revision;
    // With no operation shown, the byte counts are dropped, though the revision has already risen.
    if (!live.operation) return;
    live.operation->completed_bytes = completed;
    live.operation->total_bytes = total;
  });
}

Result<model::Settings> EngineSourceHost::settings() { return snapshot_settings(engine_); }

Result<std::uint64_t> EngineSourceHost::scan_results_generation() { return read_scan_results_generation(engine_); }

Result<std::vector<model::VendorOffer>> EngineSourceHost::provider_offers() {
  std::vector<model::VendorOffer> offers;
  // Copied under the lock, so the caller can read the list after the lock is released.
  auto read = with_live_status(engine_, [&offers](LiveStatus& held) { offers = held.status.provider_offers; });
  if (!read) return std::unexpected(std::move(read.error()));
  return offers;
}

Result<void> EngineSourceHost::edit_staged_ids(const std::function<bool(std::vector<std::string>& staged)>& edit) {
  return with_live_status(engine_, [&edit](LiveStatus& held) {
    // The callback runs with the state lock held, so it must not call anything that waits for that
    // lock. Its answer decides only the revision: after false, edits it made stay in the list
    // without a new revision.
    if (edit(held.status.staged_ids)) ++held.status.status_revision;
  });
}

Result<void> EngineSourceHost::append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                                               std::string_view outcome) {
  return engine::append_activity(engine_, kind, title, detail, outcome);
}

}  // namespace quillet::engine
