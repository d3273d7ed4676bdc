// The saved-job commands that change the queue.

#include "commands/command_bodies.h"
#include "engine/engine.h"
#include "engine/protected_operation_services.h"
#include "engine/saved_jobs.h"
#include "model/operations/job_queue.h"

namespace quillet::app {

Result<std::string> remove_saved_job_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto removed = engine::remove_saved_job(**engine, *id); !removed) return std::unexpected(removed.error());
  return std::string("null");
}

Result<std::string> reconcile_saved_job_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  // Without the installation's probe nothing is taken as never started.
  engine::UnavailableProbe unavailable;
  engine::ProtectedOperationProbe& probe = request.services.probe ? *request.services.probe : unavailable;
  return answer_record(engine::reconcile_saved_job(**engine, request.services.lifecycle, probe, *id));
}

}  // namespace quillet::app
