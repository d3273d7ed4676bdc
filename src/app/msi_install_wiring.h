#pragma once

// The Realtek LAN installation review as the window runs it: the board archive
// over the production network, the device inventory of the scan's Windows
// services and the read-only preflight script under the application's lease.

#include "engine/scan_services.h"
#include "vendors/msi/lan_install_operations.h"
#include "windows_services/driver_service.h"

namespace quillet::app {

class MsiInstallWiring {
 public:
  // The Windows services and the coordination must outlive the wiring.
  MsiInstallWiring(engine::WindowsScanServices& windows, windows_services::OperationCoordination& coordination);
  MsiInstallWiring(const MsiInstallWiring&) = delete;
  MsiInstallWiring& operator=(const MsiInstallWiring&) = delete;

  vendors::msi::MsiLanInstallOperations& operations() { return operations_; }

 private:
  vendors::msi::MsiLanInstallOperations operations_;
};

}  // namespace quillet::app
