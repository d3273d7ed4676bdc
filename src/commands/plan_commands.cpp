// The plan and last-scan commands whose operations this build has.

#include "commands/plan_commands.h"
#include "commands/catalog_package_services.h"
#include "commands/command_bodies.h"
#include "engine/catalog_package_step.h"
#include "engine/engine.h"
#include "engine/last_scan_downloads.h"
#include "engine/last_scan_recheck.h"
#include "engine/plan_creation.h"
#include "engine/plan_execution.h"
#include "json/record.h"
#include "model/operations/job_queue.h"
#include "model/operations/plan_results.h"

namespace quillet::commands {
namespace {

// The JSON literal, sent as it is and not as a quoted string.
constexpr std::string_view kNoSavedScanAnswer = "null";

Result<std::string> encode_update_plan(const model::UpdatePlan& plan) { return json::write_checked(plan); }
Result<std::string> encode_operation_result(const model::OperationResult& result) {
  return json::write_checked(result);
}

}  // namespace

namespace {

// A build without the catalog package operations answers their absence for a catalog offer only.
engine::LastScanCatalogOperations last_scan_catalog(CommandRequest& request, engine::Engine& engine) {
  // The empty value leaves its operations unset; the other sources of a saved offer are still
  // filled in.
  if (request.services.catalog_packages == nullptr) return {};
  return request.services.catalog_packages->last_scan_catalog(engine);
}

// The saved Windows Update offer is rechecked against Windows and the present devices.
engine::LastScanWindowsOperations last_scan_windows(CommandRequest& request, engine::Engine& engine) {
  // A local value, so the lambda below copies it. Capturing it by reference would leave the lambda
  // with a dangling reference once this function returns.
  const engine::RecheckServices recheck{request.services.lifecycle, request.services.scan.windows};
  // The engine is captured by reference, so the returned operations are usable only while the
  // calling command still holds its engine pointer.
  engine::LastScanWindowsOperations windows{.recheck = [&engine, recheck](const model::Update& offer) {
    return engine::recheck_saved_windows_scan(engine, recheck, offer);
  }};
  // A build without the plan services answers their absence for a Windows Update offer only.
  if (request.services.plans != nullptr) {
    // Refers to an object owned outside this function, so capturing it by reference stays valid
    // after the return. Copying the services is neither needed nor wanted by the download call.
    engine::PlanExecutionServices& execution = request.services.plans->execution;
    windows.download = [&engine, &execution](std::string_view review_id, bool accept_eula) {
      return engine::download_windows_updates(engine, execution, review_id, accept_eula);
    };
  }
  // Without the plan services `download` is still empty here while `recheck` is set, so a saved
  // Windows offer can be rechecked but has no download to call.
  return windows;
}

// Every source a saved offer can come from.
engine::LastScanSources last_scan_sources(CommandRequest& request, engine::Engine& engine) {
  // Built anew for each request and never stored, since the parts hold references to that
  // request's engine. `own` is passed on as it is and may be null.
  return {.catalog = last_scan_catalog(request, engine),
          .windows = last_scan_windows(request, engine),
          .own = request.services.source_downloads};
}

}  // namespace

// Nothing saved answers null, as the last scan's summary and restore do, so that
// the page forgets the saved scan by the answer and not by a failure's text.
Result<std::string> prepare_last_scan_download_command(CommandRequest& request) {
  // The key is decoded before the saved scan is looked up. A request without `key` therefore fails
  // even when nothing is saved, and does not get the null answer.
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto key = request.arguments.text("key");
  if (!key) return std::unexpected(std::move(key.error()));
  // Only the presence of a saved scan matters here; the loaded value is dropped, and the review
  // below is given the last-scan service again.
  if (!engine::load_saved_scan(**engine, request.services.last_scan)) return std::string(kNoSavedScanAnswer);
  return answer_with(
      engine::prepare_source_reviews(**engine, request.services.last_scan, last_scan_sources(request, **engine), *key),
      encode_update_plan);
}

// Has no null answer: unlike the preparation, it does not look for a saved scan first and leaves a
// plan that cannot be run to the operation.
Result<std::string> execute_last_scan_download_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  // Read as optional here, while the plan execution further down requires the same argument. The
  // test catches only a failed read; the value itself is handed on.
  auto accept_eula = request.arguments.optional_bool("acceptEula");
  if (!accept_eula) return std::unexpected(std::move(accept_eula.error()));
  return answer_with(
      engine::run_plan_downloads(**engine, last_scan_sources(request, **engine), *plan_id, *confirmed, *accept_eula),
      encode_operation_result);
}

// The operation's confirmation sentence, as a JSON text.
Result<std::string> stage_package_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto id = request.arguments.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  // The sentence is unwrapped here because a plain string needs no named encoder. Writing it as
  // JSON adds the quotes and escapes that a returned raw sentence would lack.
  auto sentence = engine::stage_package_download(**engine, *id);
  if (!sentence) return std::unexpected(std::move(sentence.error()));
  return json::write_checked(*sentence);
}

Result<std::string> prepare_install_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto ids = request.arguments.text_list("ids");
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Has to precede the block below, which takes the restore-point observer out of `plans`.
  if (request.services.plans == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  // The scan's Windows source and the lifecycle runner come from the general services, and only
  // the observer from the plan services.
  engine::PlanPreparationServices preparation{.windows = request.services.scan.windows,
                                              .lifecycle = request.services.lifecycle,
                                              .restore_points = request.services.plans->restore_points};
  return answer_with(engine::prepare_install_plan(**engine, preparation, *ids), encode_update_plan);
}

// The arguments are read in the order plan id, action, licence acceptance, and the first one that
// fails decides the error. With both `planId` and `action` missing, the answer names the trouble
// with `planId`.
Result<std::string> execute_plan_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  // Decoded into a typed record, so a malformed action ends the command before any plan is
  // touched.
  auto action = request.arguments.record<model::PlanAction>("action");
  if (!action) return std::unexpected(std::move(action.error()));
  // An `acceptEula` of false is a valid answer and goes on to the execution; only an absent or
  // unreadable one stops here.
  auto accept_eula = request.arguments.required_bool("acceptEula");
  if (!accept_eula) return std::unexpected(std::move(accept_eula.error()));
  if (request.services.plans == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  return answer_with(
      engine::actions::execute_plan(**engine, request.services.plans->execution, *plan_id, *action, *accept_eula),
      encode_operation_result);
}

}  // namespace quillet::commands
