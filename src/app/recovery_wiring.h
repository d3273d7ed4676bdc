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

namespace quillet::app {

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
  recovery::ProtectedRestartEvidence evidence_;
  recovery::WindowsRestartControl restart_;
  RecoveryCommandServices services_;
};

}  // namespace quillet::app
