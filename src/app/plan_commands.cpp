// The plan and saved-job commands whose operations this build has.

#include <vector>

#include "app/command_bodies.h"
#include "engine/engine.h"
#include "model/operations/job_queue.h"

namespace quillet::app {

// A read under the state lock only, so it answers while another operation runs.
Result<std::string> get_saved_jobs_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  std::vector<model::Job> jobs;
  {
    auto state = engine::lock_operation_state(**engine);
    if (!state) return std::unexpected(std::move(state.error()));
    // A queue that did not load when the engine opened keeps its text in its place.
    const Result<model::Queue>& queue = (*state)->queue;
    if (!queue) return std::unexpected(queue.error());
    jobs = queue->jobs;
  }
  return json::write_checked(jobs);
}

}  // namespace quillet::app
