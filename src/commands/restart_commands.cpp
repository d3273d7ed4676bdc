// The restart and restore-point commands: each pair is a review and its one
// explicit confirmation, whose checks belong to the operations.

#include <memory>

#include "commands/command_bodies.h"
#include "commands/recovery_commands.h"
#include "engine/engine.h"
#include "json/record.h"
#include "model/operations/restore_point_records.h"
#include "recovery/restart_request.h"
#include "recovery/restore_point_creation.h"

namespace quillet::commands {
namespace {

// These encoders fix the answer type of each command, as `answer_with` pairs them with the
// operation's result.
Result<std::string> encode_restart_status(const model::RestartStatus& status) { return json::write_checked(status); }
Result<std::string> encode_restart_plan(const model::RestartPlan& plan) { return json::write_checked(plan); }
Result<std::string> encode_restart_result(const model::RestartResult& result) { return json::write_checked(result); }
Result<std::string> encode_restore_point_preparation(const model::RestorePointPreparation& preparation) {
  return json::write_checked(preparation);
}
Result<std::string> encode_restore_point_creation(const model::RestorePointCreation& creation) {
  return json::write_checked(creation);
}

}  // namespace

// Defined outside the unnamed namespace because the Recovery screen's commands call it too. An
// engine failure is reported ahead of missing services.
Result<BoundRecovery> bound_recovery(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // Guarantees that a successful binding carries a non-null `services`, which is why the callers
  // dereference it without a test.
  if (request.services.recovery == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  // Moves the shared pointer into the binding, so the engine stays alive for as long as the
  // command holds `bound`. The services are only pointed to, not owned.
  return BoundRecovery{.engine = std::move(*engine), .services = request.services.recovery};
}

namespace {

// The review's identity and the user's final word, in that order.
struct Confirmation {
  std::string plan_id;
  // Starts as false, so a value built without the flag counts as not confirmed.
  bool confirmed = false;
};

// Succeeds whenever both arguments can be read, whatever the user decided. A request with `planId`
// "a" and `confirmed` false gives a valid value holding "a" and false; a request without `planId`
// fails before the flag is read.
Result<Confirmation> confirmation(CommandRequest& request) {
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  return Confirmation{.plan_id = std::move(*plan_id), .confirmed = *confirmed};
}

}  // namespace

// Reads nothing from the request but the engine and services, so it can be asked at any time
// without a plan.
Result<std::string> get_restart_status_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return answer_with(recovery::check_restart_requirements(*bound->engine, bound->services->evidence),
                     encode_restart_status);
}

// Gets the evidence but not the restart control, so the review has no handle here with which to
// restart Windows.
Result<std::string> prepare_restart_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return answer_with(recovery::prepare_restart_review(*bound->engine, bound->services->evidence), encode_restart_plan);
}

Result<std::string> restart_windows_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // The name holds a result around the pair, so `!confirmed` below means that reading failed. The
  // user's decision is `confirmed->confirmed`, and it is passed on even when false.
  auto confirmed = confirmation(request);
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  return answer_with(recovery::run_restart_request(*bound->engine, confirmed->plan_id, confirmed->confirmed,
                                                   bound->services->evidence, bound->services->restart),
                     encode_restart_result);
}

// Unlike the restart review, this one is also given the launcher, the same one the creation uses.
Result<std::string> prepare_restore_point_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return answer_with(
      recovery::prepare_restore_point_review(*bound->engine, bound->services->launcher, bound->services->evidence),
      encode_restore_point_preparation);
}

// Follows the same steps as the restart: bind, read the pair, run. The plan id and the flag go to
// the operation together, so it can weigh both before it uses the launcher.
Result<std::string> create_restore_point_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto confirmed = confirmation(request);
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  return answer_with(recovery::run_restore_point_creation(*bound->engine, confirmed->plan_id, confirmed->confirmed,
                                                          bound->services->launcher, bound->services->evidence),
                     encode_restore_point_creation);
}

}  // namespace quillet::commands
