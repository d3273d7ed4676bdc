#pragma once

// The verification of a downloaded NVIDIA package as the window runs it: the
// NVIDIA area's steps, with each install profile's preflight observing this PC
// read-only through the installation checks, the embedded preflight script, the
// protected histories, Windows Update's restart state and a fresh inventory.

#include <string>

#include "app/broker_roles.h"
#include "app/recovery_wiring.h"
#include "base/clock.h"
#include "broker/installation_trust.h"
#include "recovery/restart_evidence.h"
#include "vendors/nvidia/nvidia_package_verification.h"
#include "vendors/nvidia/nvidia_preflight.h"

namespace quillet::app {

// The preflight's observations of this PC. None of them changes anything; each
// failure is handed back as evidence for the verdict to report.
class MachineNvidiaPreflight final : public vendors::nvidia::NvidiaPreflightServices {
 public:
  // `pinned_thumbprint`: the publisher certificate the running executable must carry.
  MachineNvidiaPreflight(broker::InstallationTrust& installation, recovery::RestartEvidence& restart,
                         std::string pinned_thumbprint)
      : installation_(installation), restart_(restart), pinned_thumbprint_(std::move(pinned_thumbprint)) {}

  Result<std::filesystem::path> running_executable() override;
  Result<void> require_protected_installation(const std::filesystem::path& executable) override;
  Result<model::PublisherIdentity> verify_publisher(const std::filesystem::path& executable) override;
  std::string pinned_thumbprint() override { return pinned_thumbprint_; }
  Result<std::string> run_preflight_script(std::string_view request_json) override;
  std::span<recovery::RestartCheck* const> restart_checks() override { return restart_.restart_checks(); }
  Result<model::PendingOperations> census_protected_operations() override;
  Result<model::RestartStatus> observe_windows_update_restart() override;
  Result<model::Inventory> collect_device_inventory() override;

 private:
  broker::InstallationTrust& installation_;
  recovery::RestartEvidence& restart_;
  std::string pinned_thumbprint_;
};

class NvidiaVerificationWiring {
 public:
  // `pinned_package_sha256`: as LifecycleWiring's; this build pins none.
  explicit NvidiaVerificationWiring(std::string_view pinned_package_sha256 = {});
  NvidiaVerificationWiring(const NvidiaVerificationWiring&) = delete;
  NvidiaVerificationWiring& operator=(const NvidiaVerificationWiring&) = delete;

  const vendors::nvidia::NvidiaVerificationContext& context() const { return context_; }

 private:
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  broker::ProtectedInstallationTrust installation_;
  InstallationBoundary boundary_;
  ProtectedRestorationObserver observer_{wall_};
  RegisteredRestartChecks restart_checks_;
  recovery::ProtectedRestartEvidence restart_;
  MachineNvidiaPreflight preflight_;
  vendors::nvidia::NvidiaVerificationSteps steps_;
  vendors::nvidia::NvidiaVerificationContext context_;
};

}  // namespace quillet::app
