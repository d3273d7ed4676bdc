#pragma once

// The restart, restore-point and recovery services of the window: the
// elevated workers started through administrator approval, the restart
// evidence of this PC, the restart request and the restoration review's
// evidence, over the application's own lease coordination.

#include <string>

#include "app/broker_roles.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "broker/installation_trust.h"
#include "broker/recovery_work.h"
#include "commands/recovery_commands.h"
#include "recovery/restart_evidence.h"
#include "recovery/restart_request.h"
#include "recovery/restoration_plan.h"
#include "recovery/restoration_settlement.h"

namespace quillet::app {

// Sees a restoration's device again through the restoration plan's health observation.
class ProtectedRestorationObserver final : public recovery::RestorationObserver {
 public:
  explicit ProtectedRestorationObserver(base::WallClock& clock) : clock_(clock) {}
  Result<model::RecoveryResult> observe_restoration_health(std::string_view source_operation_id,
                                                           std::string_view operation_id) override;

 private:
  base::WallClock& clock_;
};

class RecoveryWiring {
 public:
  // `pinned_package_sha256`: as LifecycleWiring's; this build pins none.
  explicit RecoveryWiring(LifecycleWiring& lifecycle, std::string_view pinned_package_sha256 = {});
  RecoveryWiring(const RecoveryWiring&) = delete;
  RecoveryWiring& operator=(const RecoveryWiring&) = delete;

  commands::RecoveryCommandServices& services() { return services_; }

 private:
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  base::ThreadSleeper sleeper_;
  broker::ProtectedInstallationTrust installation_;
  broker::BrokerHost host_;
  broker::ProtectedRecoveryWork work_;
  broker::RecoveryWorkerServices worker_services_;
  recovery::ElevatedRecoveryLauncher launcher_;
  InstallationBoundary boundary_;
  base::RandomUuidSource uuids_;
  ProtectedRestorationObserver observer_{wall_};
  native_devices::RestorationServices native_;
  recovery::PlanEvidence plan_evidence_;
  RegisteredRestartChecks restart_checks_;
  recovery::ProtectedRestartEvidence evidence_;
  recovery::WindowsRestartControl restart_;
  commands::RecoveryCommandServices services_;
};

}  // namespace quillet::app
