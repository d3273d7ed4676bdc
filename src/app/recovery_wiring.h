#pragma once

// The restart and restore-point services of the window: the elevated
// restore-point worker started through administrator approval, the restart
// evidence of this PC and the restart request, over the application's own
// lease coordination.

#include <string>

#include "app/broker_roles.h"
#include "base/clock.h"
#include "broker/installation_trust.h"
#include "broker/recovery_work.h"
#include "commands/dispatch_command.h"
#include "recovery/restart_evidence.h"
#include "recovery/restart_request.h"
#include "recovery/restoration_executor.h"
#include "recovery/restoration_settlement.h"

namespace quillet::app {

// The native inspection's package checks and trusted-boundary locks.
hardware_queries::RestorationServices native_restoration_services();

// The review's proofs as the elevated executor asks for them again.
class ReviewedRestorationProof final : public recovery::RestorationProof {
 public:
  Result<std::shared_ptr<const void>> verify_recorded_backup(
      const recovery::SourceBundle& source, const hardware_queries::RecordedDeviceInspection& inspection) override;
  Result<std::string> plan_digest(const recovery::SourceBundle& source,
                                  const hardware_queries::RecordedDeviceInspection& inspection) override;
  Result<recovery::RestorationSafeguard> protect_before_restoration(
      const model::RecoveryRequest& request, const recovery::SourceBundle& source,
      const hardware_queries::RecordedDeviceInspection& inspection) override;
};

// Sees a restoration's device again through the restoration plan's health observation.
class ProtectedRestorationObserver final : public recovery::RestorationObserver {
 public:
  Result<model::RecoveryResult> observe_restoration_health(std::string_view source_operation_id,
                                                           std::string_view operation_id) override;
};

class RecoveryWiring {
 public:
  // `pinned_msi_archive_sha256`: as LifecycleWiring's; this build pins none.
  RecoveryWiring(LifecycleWiring& lifecycle, std::string pinned_msi_archive_sha256 = {});
  RecoveryWiring(const RecoveryWiring&) = delete;
  RecoveryWiring& operator=(const RecoveryWiring&) = delete;

  RecoveryCommandServices& services() { return services_; }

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
  ProtectedRestorationObserver observer_;
  hardware_queries::RestorationServices native_;
  recovery::ProtectedRestartEvidence evidence_;
  recovery::WindowsRestartControl restart_;
  RecoveryCommandServices services_;
};

}  // namespace quillet::app
