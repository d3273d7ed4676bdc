/*
 * Carries a plan from its identifier to a recorded result: a progress row is begun, the plan is
 * taken out of the shared state, checked, entered as an attempt, run, and its outcome written
 * back. The state lock is taken anew for each short step and is not held while the worker or the
 * catalog step runs, so later steps look again at what they need. One entry serves the map of
 * pending plans, the other the single last-scan result; both share the attempt and the recording
 * of Windows answers. Once a plan has been taken, an error does not put it back.
 */
#include "engine/plan_execution.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "engine/activity_history.h"
#include "engine/catalog_package_step.h"
#include "engine/engine_state.h"
#include "engine/last_scan_downloads.h"
#include "engine/last_scan_recheck.h"
#include "engine/operation_queue.h"
#include "engine/plan_creation.h"
#include "engine/saved_jobs.h"
#include "engine/settings_operations.h"
#include "engine/status_snapshot.h"
#include "model/scan/history.h"

namespace quillet::engine {

namespace {

// An exact, case-sensitive comparison; an empty list contains nothing.
bool lists_id(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

struct ProgressRow {
  std::string_view kind;
  std::string_view label;
  bool can_cancel = false;
};

// Install is tested first, so `windows_update` only matters for downloads: a Windows download gets
// its own kind and no cancel, and a catalog download is the one row that can be cancelled.
ProgressRow progress_of(model::PlanAction action, bool windows_update) {
  if (action == model::PlanAction::Install) return {kInstallKind, kInstallLabel};
  if (windows_update) return {kWindowsDownloadKind, kDownloadLabel};
  return {kDownloadKind, kDownloadLabel, true};
}

Result<RunningOperation> begin_progress(Engine& engine, const ProgressRow& row) {
  auto operation = RunningOperation::begin(engine, row.kind, row.label);
  if (!operation || !row.can_cancel) return operation;
  // A lock that broke since fails the operation's next step, which reports it.
  if (auto state = lock_operation_state(engine); state && (*state)->live_status.operation) {
    (*state)->live_status.operation->can_cancel = true;
    // The operation began without the cancel flag, so raising it is a separate change of the live
    // status and counts as a new revision.
    ++(*state)->live_status.status_revision;
  }
  return operation;
}

// Taken out of the pending plans: from here on it is used, whatever happens next.
Result<model::UpdatePlan> consume_plan(Engine& engine, std::string_view plan_id) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  auto found = (*state)->plans.find(std::string(plan_id));
  // The lock was released after the caller's first lookup, so another call with the same
  // identifier may have taken the plan in between; that call wins and this one is refused.
  if (found == (*state)->plans.end()) return fail(std::string(kPlanUsedText));
  // Moved out before the erase, which destroys the map's element.
  model::UpdatePlan plan = std::move(found->second);
  (*state)->plans.erase(found);
  return plan;
}

// The plan against the settings and search of now, before any attempt starts.
Result<void> check_plan_still_valid(Engine& engine, const model::UpdatePlan& plan, model::PlanAction action,
                                    bool accept_eula) {
  // Checks that need only the plan come first, those that read settings and status follow, and the
  // first refusal is the answer. The plan has already left the pending map, so a refusal here
  // means preparing a new one.
  auto current = check_plan_expiry(plan, engine.clock().now_unix_seconds());
  if (!current) return current;
  // One update that cannot be installed refuses the whole plan; a download skips this check.
  if (action == model::PlanAction::Install && !std::ranges::all_of(plan.updates, &model::PlanUpdate::can_install)) {
    return fail(std::string(kNoInstallText));
  }
  // A single update with license text is enough to require acceptance, and one acceptance covers
  // the whole plan.
  if (!accept_eula &&
      std::ranges::any_of(plan.updates, [](const model::PlanUpdate& update) { return update.eula_text.has_value(); })) {
    return fail(std::string(kAcceptLicenseText));
  }
  auto settings = snapshot_settings(engine);
  if (!settings) return std::unexpected(settings.error());
  auto status = current_status(engine);
  if (!status) return std::unexpected(status.error());
  if (!status->search) return fail(std::string(kSearchAgainText));
  // Read again because the snapshots above took time; every update is then measured against the
  // same moment.
  const std::uint64_t now = engine.clock().now_unix_seconds();
  for (const model::PlanUpdate& update : plan.updates) {
    auto fresh = check_source_freshness(*status->search, update.source, now);
    if (!fresh) return fresh;
    // For a plan that needs elevation, one ignored device is enough to refuse. With devices A and
    // B and B ignored, such a plan stops here, while a catalog plan goes on and passes below
    // through A.
    if (plan.requires_admin && std::ranges::any_of(update.device_ids, [&](const std::string& device) {
          return lists_id(settings->ignored_devices, device);
        })) {
      return fail(std::string(kIgnoredDeviceText));
    }
    // Eligibility comes from the offer in the current search, not from the plan's own device list.
    // The offer must have the same identifier, not be ignored and name at least one device that is
    // not ignored; an offer without devices fails, since any_of over nothing is false.
    const bool eligible = std::ranges::any_of(status->search->updates, [&](const model::Update& offer) {
      return offer.id == update.id && !offer.ignored &&
             std::ranges::any_of(offer.device_ids, [&](const std::string& device) {
               return !lists_id(settings->ignored_devices, device);
             });
    });
    if (!eligible) return fail(std::string(kNoEligibleDeviceText));
  }
  return {};
}

// The identifiers are sent in lower case and in plan order, with the plan's binding digest as the
// value the request expects.
model::LifecycleRequest windows_request(const model::UpdatePlan& plan, std::string operation_id,
                                        model::PlanAction action, bool accept_eula) {
  model::LifecycleRequest request{.operation_id = std::move(operation_id),
                                  .action = action == model::PlanAction::Install ? model::LifecycleAction::Install
                                                                                 : model::LifecycleAction::Download,
                                  .accept_eula = accept_eula,
                                  .expected_binding_hash = plan.binding_hash};
  for (const model::PlanUpdate& update : plan.updates) request.update_ids.push_back(base::ascii_lower(update.id));
  return request;
}

Result<model::OperationResult> run_catalog_plan(Engine& engine, const model::UpdatePlan& plan,
                                                const std::string& job_id, const std::string& operation_id) {
  auto staged = stage_manufacturer_catalog_package(engine, plan.updates.front().id);
  std::optional<std::string> failure;
  if (!staged) failure = staged.error().text;
  // The attempt is closed for success and failure alike before anything is returned, so a failed
  // package step does not leave it open. If closing fails, that error is reported instead of the
  // step's own.
  auto finished = finish_catalog_download_attempt(engine, job_id, failure);
  if (!finished) return std::unexpected(finished.error());
  if (!staged) return std::unexpected(staged.error());
  return model::OperationResult{.operation_id = operation_id, .outcome = "success", .message = *staged};
}

// The live state after a Windows answer was recorded.
Result<void> settle_live_state(Engine& engine, model::PlanAction action, const model::LifecycleResponse& answer) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  EngineState& held = **state;
  model::EngineStatus& live = held.live_status;
  const std::uint64_t now = engine.clock().now_unix_seconds();
  // Only ever raised here: an answer without a restart leaves an earlier requirement standing.
  if (answer.reboot_required) {
    live.reboot_required = true;
    ++live.status_revision;
  }
  // The restart state becomes Unknown because this step has only the worker's answer and makes no
  // observation of its own.
  held.live_status.restart_status = model::RestartStatus{.state = model::RestartState::Unknown,
                                                         .checked_at = now,
                                                         .message = std::string(kUncheckedRestartMessage),
                                                         .scope = model::RestartScope::WindowsUpdate};
  ++live.status_revision;
  // The remaining pending plans and the last-scan result were prepared before this answer, so they
  // are dropped and must be prepared again.
  held.plans.clear();
  held.windows_update_result.reset();
  ++live.status_revision;
  if (action == model::PlanAction::Download) {
    for (const model::LifecycleUpdate& update : answer.updates) {
      std::vector<std::string>& staged = held.live_status.staged_ids;
      // An identifier is added once, so repeating a download does not duplicate it; an update that
      // was not downloaded leaves the list as it is.
      if (update.downloaded && !lists_id(staged, update.id)) staged.push_back(update.id);
    }
    ++live.status_revision;
  } else {
    // The search and its coverage describe the drivers as they were before the installation, so
    // they are dropped whatever outcome the answer carries. A download keeps them.
    live.search.reset();
    live.scan_coverage.reset();
    ++live.status_revision;
  }
  return {};
}

}  // namespace

// An unrecognized status falls through to partial, so it is never reported as a clean success or a
// plain failure.
std::string_view outcome_of_status(std::string_view status) {
  if (status == "success" || status == "completed") return model::history_outcome::kSuccess;
  if (status == "failed") return model::history_outcome::kFailed;
  if (status == "uncertain") return model::history_outcome::kUncertain;
  if (status == "pendingRestart") return model::history_outcome::kPendingRestart;
  return model::history_outcome::kPartial;
}

std::vector<model::UpdateOutcome> map_update_outcomes(const std::vector<model::LifecycleUpdate>& updates) {
  std::vector<model::UpdateOutcome> outcomes;
  for (const model::LifecycleUpdate& update : updates) {
    model::UpdateOutcome outcome{.id = update.id,
                                 .title = update.title,
                                 .result = update.status,
                                 .hresult = update.h_result,
                                 .reboot_required = update.reboot_required};
    for (const model::DriverState& before : update.before_state) {
      // Devices are paired by identifier regardless of letter case, and the list from before
      // decides which appear. With A and B before and only "a" after, A gets both codes and B has
      // no code after; a device found only afterwards is left out.
      const auto after = std::ranges::find_if(update.after_state, [&](const model::DriverState& each) {
        return base::equal_ignore_ascii_case(each.device_id, before.device_id);
      });
      outcome.devices.push_back(model::DriverChange{
          .device_id = before.device_id,
          .before = before.problem_code,
          .after = after == update.after_state.end() ? std::nullopt : std::optional(after->problem_code)});
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

Result<model::OperationResult> record_plan_outcome(Engine& engine, std::string_view job_id, model::PlanAction action,
                                                   const PlanWorkerResult& worker) {
  const std::uint64_t now = engine.clock().now_unix_seconds();
  if (!worker) {
    const PlanWorkerFailure& failure = worker.error();
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    auto recorded = change_operation_queue(engine, **state, [&](model::Queue& queue) {
      return record_launch_failure(queue, job_id, failure.error.text, failure.uncertain, now);
    });
    // Both texts are joined so that the worker's own error is not lost behind the queue's.
    if (!recorded) {
      return fail(failure.error.text + " " + std::string(kQueueNotUpdatedText) + recorded.error().text);
    }
    return std::unexpected(failure.error);
  }
  const model::LifecycleResponse& answer = *worker;
  {
    // This block ends the lock before settle_live_state, which takes it again. If the receipt
    // cannot be saved, neither the history nor the live state is touched.
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    auto recorded = change_operation_queue(
        engine, **state, [&](model::Queue& queue) { return apply_protected_result(queue, job_id, answer, now); });
    if (!recorded) return fail(std::string(kReceiptNotSavedText) + recorded.error().text);
  }
  const std::string_view outcome = outcome_of_status(answer.status);
  // A Windows download enters the history under the plain download kind, although its progress row
  // used another.
  const bool install = action == model::PlanAction::Install;
  // The change happened and its receipt is saved: a history that cannot take the
  // entry must not report the driver change itself as failed.
  (void)append_activity(engine, install ? kInstallKind : kDownloadKind,
                        install ? "Driver installation result" : "Driver download result", answer.message, outcome);
  auto settled = settle_live_state(engine, action, answer);
  if (!settled) return std::unexpected(settled.error());
  // An answer whose status is "failed" is still returned as a value carrying that outcome; errors
  // are kept for a missing answer or a failed recording step. Only an installation names a backup,
  // under the operation's identifier.
  return model::OperationResult{.operation_id = answer.operation_id,
                                .outcome = std::string(outcome),
                                .message = answer.message,
                                .reboot_required = answer.reboot_required,
                                .updates = map_update_outcomes(answer.updates),
                                .backup_id = install ? std::optional(answer.operation_id) : std::nullopt};
}

namespace actions {

Result<model::OperationResult> execute_plan(Engine& engine, PlanExecutionServices& services, std::string_view plan_id,
                                            model::PlanAction action, bool accept_eula) {
  bool windows_update = false;
  {
    // Looks without taking: the progress row needs the plan's kind, and if the operation cannot
    // begin, the plan stays pending.
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    const auto found = (*state)->plans.find(std::string(plan_id));
    if (found == (*state)->plans.end()) return fail(std::string(kUnknownPlanText));
    windows_update = found->second.requires_admin;
  }
  auto operation = begin_progress(engine, progress_of(action, windows_update));
  if (!operation) return std::unexpected(operation.error());
  // The steps run inside a lambda so that each early return still reaches finish below.
  auto carried_out = [&]() -> Result<model::OperationResult> {
    auto plan = consume_plan(engine, plan_id);
    if (!plan) return std::unexpected(plan.error());
    auto valid = check_plan_still_valid(engine, *plan, action, accept_eula);
    if (!valid) return std::unexpected(valid.error());
    // Asked after the plan's own checks and before the attempt, so a closed gate leaves no attempt
    // in the saved job.
    if (action == model::PlanAction::Install) {
      auto gates = services.check_change_gates(engine);
      if (!gates) return std::unexpected(gates.error());
    }
    auto attempt = begin_plan_attempt(engine, *plan, action);
    if (!attempt) return std::unexpected(attempt.error());
    if (!windows_update) return run_catalog_plan(engine, *plan, attempt->job_id, attempt->operation_id);
    const PlanWorkerResult worker =
        services.run_elevated_request(windows_request(*plan, attempt->operation_id, action, accept_eula));
    return record_plan_outcome(engine, attempt->job_id, action, worker);
  }();
  return operation->finish(std::move(carried_out));
}

}  // namespace actions

namespace {

// The pending last-scan plan with this identifier, taken out; one with another
// identifier stays for its own download.
Result<WindowsUpdateResult> take_last_scan_plan(Engine& engine, std::string_view plan_id) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  std::optional<WindowsUpdateResult>& pending = (*state)->windows_update_result;
  if (!pending || pending->plan.id != plan_id) return fail(std::string(kLastScanChanged));
  WindowsUpdateResult taken = std::move(*pending);
  // A moved-from optional still counts as filled, so this reset is what makes the plan single-use.
  pending.reset();
  return taken;
}

Result<model::OperationResult> download_last_scan_plan(Engine& engine, PlanExecutionServices& services,
                                                       std::string_view plan_id, bool accept_eula) {
  auto pending = take_last_scan_plan(engine, plan_id);
  if (!pending) return std::unexpected(pending.error());
  const model::UpdatePlan& plan = pending->plan;
  auto current = check_plan_expiry(plan, engine.clock().now_unix_seconds());
  if (!current) return std::unexpected(current.error());
  auto settings = snapshot_settings(engine);
  if (!settings) return std::unexpected(settings.error());
  // Here the saved offer is checked against the current settings, without the live search that
  // execute_plan consults. Exactly one update is required, which the front() calls below rely on.
  if (!check_saved_offer_eligible(pending->offer, *settings) || plan.updates.size() != 1) {
    return fail(std::string(kLastScanChanged));
  }
  const bool licensed = plan.updates.front().eula_text.has_value();
  if (licensed && !accept_eula) return fail(std::string(kLastScanLicense));
  auto attempt = begin_plan_attempt(engine, plan, model::PlanAction::Download);
  if (!attempt) return std::unexpected(attempt.error());
  // Acceptance is passed on only when there is license text: with none, a caller's true is sent as
  // false.
  const model::LifecycleRequest request{.operation_id = attempt->operation_id,
                                        .action = model::LifecycleAction::Download,
                                        .update_ids = {base::ascii_lower(plan.updates.front().id)},
                                        .accept_eula = licensed && accept_eula,
                                        .expected_binding_hash = plan.binding_hash};
  return record_plan_outcome(engine, attempt->job_id, model::PlanAction::Download,
                             services.run_elevated_request(request));
}

}  // namespace

Result<model::OperationResult> download_windows_updates(Engine& engine, PlanExecutionServices& services,
                                                        std::string_view plan_id, bool accept_eula) {
  auto operation = begin_progress(engine, {kWindowsDownloadKind, kWindowsDownloadLabel});
  if (!operation) return std::unexpected(operation.error());
  // The download runs to its end before finish is called, so the progress row covers all of it.
  return operation->finish(download_last_scan_plan(engine, services, plan_id, accept_eula));
}

}  // namespace quillet::engine
