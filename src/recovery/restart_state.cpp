/*
 * Joins several independent readings into one restart status and turns the same evidence into
 * refusals. read_restart_state first collects the Windows Update observation, the sources'
 * answers, the census and the reconciliation, and only then enters the engine state to add the
 * saved jobs and store the result. A status moves one way: Required may replace an earlier state,
 * Unknown replaces Required, and nothing here lifts Unknown again. The gates store no status; they
 * stop at the first refusal and hand its error back.
 */
#include "recovery/restart_state.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/recovery_state.h"
#include "model/operations/job_queue.h"

namespace quillet::recovery {
namespace {

using model::RestartState;

// An unknown state drops the installer observation, which then backs nothing.
void turn_unknown(model::RestartStatus& status, std::string message) {
  status.state = RestartState::Unknown;
  status.installer_busy.reset();
  status.message = std::move(message);
}

// Unknown wins over Required, so the order of the checks cannot hide unreadable evidence. If the
// census raises the status to Required and the reconciliation then fails, the state ends Unknown,
// and a later source that waits for its restart leaves state and message as they are.
void raise_to_required(model::RestartStatus& status, std::string_view message) {
  if (status.state == RestartState::Unknown) return;
  status.state = RestartState::Required;
  status.message = std::string(message);
}

// The last attempt of every saved installation that waits for its restart.
std::vector<std::string> pending_install_attempts(const Result<model::Queue>& queue) {
  std::vector<std::string> ids;
  if (!queue) return ids;
  for (const model::Job& job : queue->jobs) {
    if (job.action != model::PlanAction::Install || job.phase != model::JobPhase::PendingRestart) continue;
    // A job without attempts has no operation id to report and is passed over; back() on an empty
    // list would be undefined.
    if (!job.attempts.empty()) ids.push_back(job.attempts.back().operation_id);
  }
  return ids;
}

}  // namespace

Result<model::RestartStatus> read_restart_state(engine::Engine& engine, RestartEvidence& evidence) {
  auto observed = evidence.observe_windows_update_restart();
  model::RestartStatus status;
  if (observed) {
    status = std::move(*observed);
  } else {
    status.checked_at = engine.clock().now_unix_seconds();
    turn_unknown(status, std::string(kRestartUnconfirmedPrefix) + observed.error().text);
  }
  status.scope = model::RestartScope::WindowsUpdateAndSourceInstallations;
  // Ids that came with the observation are dropped, because the list is rebuilt below from jobs,
  // restorations and sources.
  status.operation_ids.clear();

  struct SourceAnswer {
    const RestartCheckTexts& texts;
    Result<UnsettledInstallations> unsettled;
  };
  std::vector<SourceAnswer> sources;
  // The evidence is read before the state is entered; reconciling is handed the engine and must
  // not run inside the state callback. The texts are kept by reference, so they must outlive the
  // join below.
  for (RestartCheck* check : evidence.restart_checks()) sources.push_back({check->texts(), check->read_unsettled()});
  auto census = evidence.census_protected_operations();
  auto settled = evidence.reconcile_protected_restoration(engine);

  std::vector<std::string> restorations;
  if (!census) {
    turn_unknown(status, std::string(kRecoveryEvidencePrefix) + census.error().text);
  } else {
    restorations = census->pending_restart_operation_ids;
    if (!restorations.empty()) raise_to_required(status, kRestorationRestartMessage);
  }
  if (!settled) turn_unknown(status, std::string(kRestorationInspectionPrefix) + settled.error().text);

  return engine::with_recovery_state(engine, [&](engine::RecoveryState& held) -> Result<model::RestartStatus> {
    status.operation_ids = pending_install_attempts(held.queue);
    status.operation_ids.insert(status.operation_ids.end(), restorations.begin(), restorations.end());
    for (const SourceAnswer& source : sources) {
      const Result<UnsettledInstallations>& unsettled = source.unsettled;
      if (!unsettled) {
        turn_unknown(status, std::string(source.texts.evidence_prefix) + unsettled.error().text);
        continue;
      }
      status.operation_ids.insert(status.operation_ids.end(), unsettled->pending_restart.begin(),
                                  unsettled->pending_restart.end());
      status.operation_ids.insert(status.operation_ids.end(), unsettled->unconfirmed.begin(),
                                  unsettled->unconfirmed.end());
      // Unconfirmed is judged first: a source with one unconfirmed and one pending installation
      // turns the status Unknown, while both ids are already listed.
      if (!unsettled->unconfirmed.empty()) {
        turn_unknown(status, std::string(source.texts.unconfirmed));
      } else if (!unsettled->pending_restart.empty()) {
        raise_to_required(status, source.texts.restart_required);
      }
    }
    // unique only drops neighbours, so the sort must come first: b, a, b becomes a, b, b and then
    // a, b. An operation that more than one reader reports is thus listed once.
    std::ranges::sort(status.operation_ids);
    const auto [first, last] = std::ranges::unique(status.operation_ids);
    status.operation_ids.erase(first, last);

    model::EngineStatus& live = held.live_status;
    live.reboot_required = status.state == RestartState::Required;
    ++live.status_revision;
    live.restart_status = status;
    ++live.status_revision;
    return status;
  });
}

Result<void> check_restart_gate(engine::Engine& engine, RestartEvidence& evidence) {
  {
    auto idle = engine::with_recovery_state(engine, [](engine::RecoveryState& state) -> Result<void> {
      const Result<model::Queue>& queue = state.queue;
      if (!queue) return fail(queue.error());
      // PendingRestart is not counted as active, because refusing it would block the very restart
      // such a job waits for.
      const bool active = std::ranges::any_of(queue->jobs, [](const model::Job& job) {
        return job.phase == model::JobPhase::Running || job.phase == model::JobPhase::NeedsAttention;
      });
      if (active) return fail(kActiveOperationText);
      return {};
    });
    if (!idle) return idle;
  }
  if (auto settled = evidence.reconcile_protected_restoration(engine); !settled) return settled;
  return check_source_restart_gates(evidence);
}

Result<void> check_change_gates(engine::Engine& engine, RestartEvidence& evidence) {
  if (auto restart = check_restart_gate(engine, evidence); !restart) return restart;
  return check_source_change_gates(evidence);
}

Result<void> check_source_change_gates(RestartEvidence& evidence) { return judge_changes(evidence.restart_checks()); }

Result<void> check_source_restart_gates(RestartEvidence& evidence) {
  for (RestartCheck* check : evidence.restart_checks()) {
    auto unsettled = check->read_unsettled();
    if (!unsettled) return fail(unsettled.error());
    if (auto judged = judge_restart(*unsettled, check->texts()); !judged) return judged;
  }
  return {};
}

}  // namespace quillet::recovery
