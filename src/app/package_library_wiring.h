#pragma once

// The vendor package library as the window runs it: the device inventory of the
// scan's Windows services, and the NVIDIA checks with each install profile's
// preflight observing this PC.

#include "app/nvidia_verification_wiring.h"
#include "engine/scan_services.h"
#include "vendors/common/library_operations.h"

namespace quillet::app {

class PackageLibraryWiring {
 public:
  // The Windows services must outlive the wiring.
  explicit PackageLibraryWiring(engine::WindowsScanServices& windows);
  PackageLibraryWiring(const PackageLibraryWiring&) = delete;
  PackageLibraryWiring& operator=(const PackageLibraryWiring&) = delete;

  vendors::PackageLibraryOperations& operations() { return operations_; }

 private:
  NvidiaVerificationWiring verification_;
  vendors::PackageLibraryOperations operations_;
};

}  // namespace quillet::app
