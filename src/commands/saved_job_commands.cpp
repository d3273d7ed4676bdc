// The saved-job commands.

#include <cstdint>
#include <optional>

#include "commands/command_bodies.h"
#include "engine/engine.h"
#include "engine/plan_creation.h"
#include "engine/protected_operation_services.h"
#include "engine/saved_jobs.h"
#include "json/record.h"
#include "model/operations/job_queue.h"

namespace quillet::commands {
namespace {

// The checked writer can refuse a record, so the encoder returns a Result. It is passed uncalled
// to answer_with by the save and reconcile commands, which both answer with one job.
Result<std::string> encode_saved_job(const model::Job& job) { return json::write_checked(job); }
// A JSON array of jobs in the queue's order.
Result<std::string> encode_saved_jobs(const std::vector<model::Job>& jobs) { return json::write_checked(jobs); }

}  // namespace

namespace {

// Exactly one of the two words: the enumeration's own reader would also take its object form.
Result<model::PlanAction> plan_action_argument(CommandArguments& arguments) {
  // The match is exact and case-sensitive: `install` gives Install, while `Install` or an empty
  // word falls through both comparisons to the failure that names the two accepted words.
  auto word = arguments.text("action");
  if (!word) return std::unexpected(std::move(word.error()));
  if (*word == "download") return model::PlanAction::Download;
  if (*word == "install") return model::PlanAction::Install;
  return fail(
      arguments.invalid_text("action", "unknown variant `" + *word + "`, expected one of `download`, `install`"));
}

// Without an observation of Windows' restore-point frequency no wait is known, which never delays the user.
class NoRestorePointWait final : public engine::RestorePointWaitObserver {
 public:
  std::optional<std::uint64_t> observe_restore_point_wait() override { return std::nullopt; }
};

}  // namespace

// A read under the state lock only, so it answers while another operation runs.
Result<std::string> get_saved_jobs_command(CommandRequest& request) {
  // The result wraps a handle to the engine, hence the two dereferences below: the first opens the
  // result and the second reaches the engine. The error must be ruled out before either.
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto jobs = engine::list_saved_jobs(**engine);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  return encode_saved_jobs(*jobs);
}

// Both arguments are read before the engine is asked to save, so a bad action word leaves the
// saved jobs untouched. When both arguments are wrong, the plan id is the one reported.
Result<std::string> save_plan_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto action = plan_action_argument(request.arguments);
  if (!action) return std::unexpected(std::move(action.error()));
  return answer_with(engine::save_plan(**engine, *plan_id, *action), encode_saved_job);
}

// There is no record left to show after a removal, so success answers the bare JSON null and only
// a failure carries text.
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
  // The reference binds to one of two objects without copying either. The fallback is a local of
  // the whole function, not of this expression, so it is still alive when the reconcile call uses
  // the probe.
  engine::ProtectedOperationProbe& probe = request.services.probe ? *request.services.probe : unavailable;
  return answer_with(engine::reconcile_saved_job(**engine, request.services.lifecycle, probe, *id), encode_saved_job);
}

Result<std::string> prepare_saved_job_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  // Declared ahead of the services because they may refer to it: it has to live until the
  // preparation below has returned. It is used only when no restore-point observer was installed.
  NoRestorePointWait no_wait;
  engine::PlanPreparationServices services{
      .windows = request.services.scan.windows,
      .lifecycle = request.services.lifecycle,
      .restore_points = request.services.restore_point_wait ? *request.services.restore_point_wait : no_wait};
  // Unlike the other commands here, this one names no encoder; answer_record gets the
  // preparation's outcome alone.
  return answer_record(engine::prepare_saved_job(**engine, services, *id));
}

}  // namespace quillet::commands
