/*
 * Connects the plan commands to Windows: the restore-point wait, the change gates and the elevated
 * worker that carries out a plan's request. PlanWiring owns the clocks, host and launch services,
 * but borrows the lease coordination and the restart evidence, so the lifecycle and recovery
 * wirings must outlive it.
 */
#include "app/plan_wiring.h"

#include "base/uuid.h"
#include "windows_services/restore_point_frequency.h"

namespace quillet::app {

std::optional<std::uint64_t> RestorePointFrequencyObserver::observe_restore_point_wait() {
  return windows_services::observe_restore_point_frequency(coordination_, clock_.now_unix_seconds());
}

Result<void> ElevatedPlanExecution::check_change_gates(engine::Engine& engine) {
  return recovery::check_change_gates(engine, evidence_);
}

// On failure `uncertain` copies whether the worker had been launched: false means it never
// started, true means the request may have taken effect although no answer came back.
engine::PlanWorkerResult ElevatedPlanExecution::run_elevated_request(const model::LifecycleRequest& request) {
  auto launched = broker::start_plan_broker(request, launch_);
  if (!launched) {
    return std::unexpected(
        engine::PlanWorkerFailure{.error = launched.error().error, .uncertain = launched.error().launched});
  }
  return std::move(*launched);
}

// Members are built in the header's declaration order, and each refers to earlier ones: launch_
// needs host_ and probe_, and services_ comes last.
PlanWiring::PlanWiring(LifecycleWiring& lifecycle, commands::RecoveryCommandServices& recovery)
    : installation_(installation_thumbprint()),
      host_{.installation = installation_, .wall_clock = wall_, .monotonic_clock = monotonic_, .sleeper = sleeper_},
      launch_{.host = host_, .uuids = base::system_uuid_source(), .lifecycle = lifecycle.runner(), .probe = probe_},
      restore_points_(lifecycle.coordination(), wall_),
      execution_(launch_, recovery.evidence),
      services_{.restore_points = restore_points_, .execution = execution_} {}

}  // namespace quillet::app
