#include "vendors/common/source_operation.h"

#include <algorithm>
#include <utility>

#include "engine/activity_history.h"
#include "engine/live_status.h"
#include "model/scan/history.h"

namespace quillet::vendors {

Result<engine::RunningOperation> begin_source_operation(engine::Engine& engine, const SourceOperationRow& row) {
  auto running = engine::RunningOperation::begin(engine, row.kind, row.label);
  if (!running || !row.can_cancel) return running;
  auto marked = engine::with_live_status(engine, [](engine::LiveStatus& held) {
    model::EngineStatus& live = held.status;
    if (live.operation) live.operation->can_cancel = true;
    ++live.status_revision;
  });
  if (!marked) return std::unexpected(running->finish(std::move(marked)).error());
  return running;
}

RecordedSuccess record_source_success(engine::Engine& engine, const SourceOperationRow& row, std::string message) {
  return record_source_success(engine, row, std::move(message), "", kActivityNotSavedSuffix);
}

RecordedSuccess record_source_success(engine::Engine& engine, const SourceOperationRow& row, std::string message,
                                      std::string_view detail_tail, std::string_view not_saved_suffix) {
  if (engine::append_activity(engine, row.kind, row.success_title, message + std::string(detail_tail),
                              model::history_outcome::kSuccess)) {
    return {.outcome = std::string(model::history_outcome::kSuccess), .message = std::move(message)};
  }
  return {.outcome = std::string(model::history_outcome::kPartial),
          .message = std::move(message) + std::string(not_saved_suffix)};
}

void update_vendor_download_progress(engine::Engine& engine, std::uint64_t completed, std::uint64_t total) {
  // A broken state lock leaves the progress as it was.
  (void)engine::with_live_status(engine, [completed, total](engine::LiveStatus& held) {
    model::EngineStatus& live = held.status;
    ++live.status_revision;
    if (!live.operation) return;
    live.operation->completed_bytes = completed;
    live.operation->total_bytes = total;
  });
}

void VendorDownloadMonitor::report_progress(std::uint64_t completed_bytes) {
  update_vendor_download_progress(engine_, completed_bytes, total_);
}

void VendorDownloadMonitor::report_total(std::uint64_t total_bytes) {
  total_ = total_bytes;
  update_vendor_download_progress(engine_, 0, total_);
}

Result<void> add_staged_id(engine::Engine& engine, std::string_view offer_id) {
  return engine::with_live_status(engine, [offer_id](engine::LiveStatus& held) {
    model::EngineStatus& live = held.status;
    if (std::ranges::find(live.staged_ids, offer_id) != live.staged_ids.end()) return;
    live.staged_ids.emplace_back(offer_id);
    ++live.status_revision;
  });
}

}  // namespace quillet::vendors
