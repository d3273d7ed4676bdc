/*
 * Lets a download poll the engine's cancel flag without locking, while its byte counts go into the
 * live status under the state lock.
 */
#include "engine/engine_download_monitor.h"

#include "engine/live_status.h"

namespace quillet::engine {

bool EngineDownloadMonitor::cancel_requested() const { return engine_.cancel_requested(); }

const std::atomic<bool>* EngineDownloadMonitor::cancel_flag() const { return &engine_.cancel_flag(); }

void EngineDownloadMonitor::report_progress(std::uint64_t completed_bytes) {
  // A broken state lock leaves the progress as it was.
  (void)with_live_status(engine_, [completed_bytes](LiveStatus& live) {
    model::EngineStatus& status = live.status;
    // The revision rises even when no operation is shown.
    ++status.status_revision;
    if (status.operation) status.operation->completed_bytes = completed_bytes;
  });
}

}  // namespace quillet::engine
