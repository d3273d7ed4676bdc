// The Recovery screen's commands: each decodes its arguments and runs one
// recovery operation, whose gates, progress and activity entries are its own.

#include <memory>
#include <string>
#include <vector>

#include "commands/command_bodies.h"
#include "commands/recovery_commands.h"
#include "model/operations/recovery_views.h"
#include "model/operations/restoration_records.h"
#include "recovery/recovery_records.h"
#include "recovery/restoration.h"
#include "recovery/restoration_results.h"
#include "recovery/restoration_review.h"

namespace quillet::commands {
namespace {

// Joins the request's lifecycle runner with the evidence and native checks of the bound recovery
// services. It dereferences `bound.services` without a test, so it may be called only with a
// binding that succeeded.
recovery::RecoveryRecordServices record_services(CommandRequest& request, const BoundRecovery& bound) {
  return {
      .lifecycle = request.services.lifecycle, .evidence = bound.services->evidence, .native = bound.services->native};
}

Result<std::string> encode_recovery_views(const std::vector<model::RecoveryView>& views) {
  return json::write_checked(views);
}
Result<std::string> encode_recovery_devices(const std::vector<model::RecoveryDevice>& devices) {
  return json::write_checked(devices);
}
Result<std::string> encode_recovery_targets(const std::vector<model::RecoveryTarget>& targets) {
  return json::write_checked(targets);
}
Result<std::string> encode_restoration_plan(const model::RestorationPlan& plan) { return json::write_checked(plan); }
Result<std::string> encode_recovery_result(const model::RecoveryResult& result) { return json::write_checked(result); }
Result<std::string> encode_recovery_results(const std::vector<model::RecoveryResult>& results) {
  return json::write_checked(results);
}

}  // namespace

// Binding comes first in each command of this screen, so a build without recovery services says so
// before it looks at an argument. A request with a missing id then gets the not-built answer and
// not the argument's error.
Result<std::string> get_recovery_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // Lives until the end of the command, which covers the call that reads through it.
  recovery::RecoveryRecordServices services = record_services(request, *bound);
  return answer_with(recovery::read_recovery_records(*bound->engine, services), encode_recovery_views);
}

// Uses the same record services as the list above, but for one operation, and answers its devices
// instead of the records.
Result<std::string> inspect_recovery_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto operation_id = request.arguments.text("operationId");
  if (!operation_id) return std::unexpected(std::move(operation_id.error()));
  recovery::RecoveryRecordServices services = record_services(request, *bound);
  return answer_with(recovery::inspect_recovery_operation(*bound->engine, *operation_id, services),
                     encode_recovery_devices);
}

// The listing itself needs only the engine. Going through the binding still makes the command fail
// like its neighbours when recovery is not built.
Result<std::string> recovery_targets_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto source_id = request.arguments.text("sourceId");
  if (!source_id) return std::unexpected(std::move(source_id.error()));
  return answer_with(recovery::list_restoration_targets(*bound->engine, *source_id), encode_recovery_targets);
}

Result<std::string> prepare_restoration_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // Both ids are plain strings, so swapping source and target in the call below would still
  // compile. Keep the order source, then target.
  auto source_id = request.arguments.text("sourceId");
  if (!source_id) return std::unexpected(std::move(source_id.error()));
  auto target_key = request.arguments.text("targetKey");
  if (!target_key) return std::unexpected(std::move(target_key.error()));
  // A reference to the long-lived services and not to the local binding, which lets the lambda
  // below capture it without depending on `bound`.
  RecoveryCommandServices& services = *bound->services;
  // Gives the review the plan evidence to read and a callback for settling an earlier restoration.
  // The callback keeps the review from needing the whole set of recovery services.
  const recovery::ReviewServices review{.evidence = services.plan_evidence,
                                        .check_settlement = [&services](engine::Engine& engine) {
                                          // Acts on the engine the review passes in, not on a
                                          // captured one.
                                          return services.evidence.reconcile_protected_restoration(engine);
                                        }};
  return answer_with(recovery::prepare_restoration_review(*bound->engine, review, *source_id, *target_key),
                     encode_restoration_plan);
}

// Takes only the plan id and the confirmation; source and target are not sent again, so they have
// to be found through the plan. The launcher and the evidence are handed over separately from the
// engine.
Result<std::string> execute_restoration_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  // A `confirmed` of false is not an error at this point. It reaches the restoration as false, and
  // the decision is taken there.
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  return answer_with(recovery::run_restoration(*bound->engine, *plan_id, *confirmed, bound->services->launcher,
                                               bound->services->evidence),
                     encode_recovery_result);
}

// Answers a list for one source, so its encoder takes a vector, while running or reconciling a
// restoration answers a single result.
Result<std::string> restoration_results_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto source_id = request.arguments.text("sourceId");
  if (!source_id) return std::unexpected(std::move(source_id.error()));
  return answer_with(recovery::read_restoration_results(*bound->engine, *source_id), encode_recovery_results);
}

// Needs both ids: the source and the operation under it whose result is checked. The observer is
// passed in because this check looks at the device again, which reading the stored results does
// not do.
Result<std::string> reconcile_restoration_command(CommandRequest& request) {
  auto bound = bound_recovery(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto source_id = request.arguments.text("sourceId");
  if (!source_id) return std::unexpected(std::move(source_id.error()));
  auto operation_id = request.arguments.text("operationId");
  if (!operation_id) return std::unexpected(std::move(operation_id.error()));
  return answer_with(
      recovery::check_restoration_result(*bound->engine, *source_id, *operation_id, bound->services->observer),
      encode_recovery_result);
}

}  // namespace quillet::commands
