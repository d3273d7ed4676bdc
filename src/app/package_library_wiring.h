#pragma once

// The vendor package library as the window runs it: the device inventory of the scan's Windows
// services, and the checks the registered sources bring to their verifications, with each
// installation preflight observing this PC read-only through the installation checks, the
// protected histories, the sources' restart checks, Windows Update's restart state and a fresh
// inventory.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/broker_roles.h"
#include "app/recovery_wiring.h"
#include "base/clock.h"
#include "broker/installation_trust.h"
#include "engine/scan_services.h"
#include "recovery/restart_evidence.h"
#include "vendors/common/library_operations.h"
#include "vendors/common/source_registration.h"
#include "vendors/common/source_runtime.h"
#include "vendors/common/source_services.h"

namespace quillet::app {

// This PC and this application's installation as a source's preflight observes them. None of the
// observations changes anything.
class ProtectedMachineObservations final : public vendors::MachineObservations {
 public:
  // `pinned_package_sha256`: as LifecycleWiring's; this build pins none.
  explicit ProtectedMachineObservations(std::string_view pinned_package_sha256 = {});
  ProtectedMachineObservations(const ProtectedMachineObservations&) = delete;
  ProtectedMachineObservations& operator=(const ProtectedMachineObservations&) = delete;

  Result<std::filesystem::path> running_executable() override;
  Result<void> require_protected_installation(const std::filesystem::path& executable) override;
  Result<model::PublisherIdentity> verify_publisher(const std::filesystem::path& executable) override;
  std::string pinned_thumbprint() override { return pinned_thumbprint_; }
  std::span<recovery::RestartCheck* const> restart_checks() override { return restart_.restart_checks(); }
  Result<model::PendingOperations> census_protected_operations() override;
  Result<model::RestartStatus> observe_windows_update_restart() override;
  Result<model::Inventory> collect_device_inventory() override;

 private:
  base::SystemWallClock wall_;
  broker::ProtectedInstallationTrust installation_;
  // The publisher certificate the running executable must carry.
  std::string pinned_thumbprint_;
  InstallationBoundary boundary_;
  ProtectedRestorationObserver observer_{wall_};
  RegisteredRestartChecks restart_checks_;
  recovery::ProtectedRestartEvidence restart_;
};

class PackageLibraryWiring {
 public:
  // The Windows services must outlive the wiring.
  explicit PackageLibraryWiring(engine::WindowsScanServices& windows);
  PackageLibraryWiring(const PackageLibraryWiring&) = delete;
  PackageLibraryWiring& operator=(const PackageLibraryWiring&) = delete;

  vendors::PackageLibraryOperations& operations() { return operations_; }

 private:
  ProtectedMachineObservations machine_;
  std::vector<std::unique_ptr<vendors::LibraryChecksRuntime>> checks_;
  vendors::PackageLibraryOperations operations_;
};

}  // namespace quillet::app
