#pragma once

// The Micro-Star download library as the window runs it: the board archives
// over the production network and the device inventory of the scan's Windows
// services.

#include "engine/scan_services.h"
#include "vendors/msi/msi_download_operations.h"

namespace quillet::app {

class MsiDownloadWiring {
 public:
  // The Windows services must outlive the wiring.
  explicit MsiDownloadWiring(engine::WindowsScanServices& windows);
  MsiDownloadWiring(const MsiDownloadWiring&) = delete;
  MsiDownloadWiring& operator=(const MsiDownloadWiring&) = delete;

  vendors::msi::MsiDownloadOperations& operations() { return operations_; }

 private:
  vendors::msi::MsiDownloadOperations operations_;
};

}  // namespace quillet::app
