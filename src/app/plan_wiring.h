#pragma once

// The plan services of the window: the restore-point frequency observed beside
// Windows' preparation, the change gates over this PC's restart evidence, and
// a plan's request carried out by the elevated download worker, which Windows
// starts only after administrator approval.

#include <cstdint>
#include <optional>

#include "app/broker_roles.h"
#include "base/clock.h"
#include "broker/broker_authority.h"
#include "broker/installation_trust.h"
#include "commands/plan_commands.h"
#include "commands/recovery_commands.h"
#include "engine/plan_creation.h"
#include "engine/plan_execution.h"
#include "recovery/restart_state.h"
#include "windows_services/driver_service.h"

namespace quillet::app {

class RestorePointFrequencyObserver final : public engine::RestorePointWaitObserver {
 public:
  RestorePointFrequencyObserver(windows_services::OperationCoordination& coordination, base::WallClock& clock)
      : coordination_(coordination), clock_(clock) {}
  std::optional<std::uint64_t> observe_restore_point_wait() override;

 private:
  windows_services::OperationCoordination& coordination_;
  base::WallClock& clock_;
};

// A plan's Windows Update request through the elevated worker, behind the change gates.
class ElevatedPlanExecution final : public engine::PlanExecutionServices {
 public:
  ElevatedPlanExecution(broker::DownloadLaunchServices& launch, recovery::RestartEvidence& evidence)
      : launch_(launch), evidence_(evidence) {}
  Result<void> check_change_gates(engine::Engine& engine) override;
  engine::PlanWorkerResult run_elevated_request(const model::LifecycleRequest& request) override;

 private:
  broker::DownloadLaunchServices& launch_;
  recovery::RestartEvidence& evidence_;
};

class PlanWiring {
 public:
  PlanWiring(LifecycleWiring& lifecycle, commands::RecoveryCommandServices& recovery);
  PlanWiring(const PlanWiring&) = delete;
  PlanWiring& operator=(const PlanWiring&) = delete;

  commands::PlanCommandServices& services() { return services_; }

 private:
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  broker::ProtectedInstallationTrust installation_;
  broker::BrokerHost host_;
  // Never claims that a worker left no trace, so an unclear launch stays unconfirmed.
  engine::UnavailableProbe probe_;
  broker::DownloadLaunchServices launch_;
  RestorePointFrequencyObserver restore_points_;
  ElevatedPlanExecution execution_;
  commands::PlanCommandServices services_;
};

}  // namespace quillet::app
