#pragma once

// The reviewed AMD graphics download as the window runs it: AMD's pages over
// the production network, the device inventory of the scan's Windows services
// and the vendor transfer under the vendor address policy.

#include "engine/scan_services.h"
#include "vendors/amd/amd_graphics_download.h"
#include "vendors/common/vendor_transfer_services.h"

namespace quillet::app {

class AmdGraphicsDownloadWiring {
 public:
  // The Windows services must outlive the wiring.
  explicit AmdGraphicsDownloadWiring(engine::WindowsScanServices& windows);
  AmdGraphicsDownloadWiring(const AmdGraphicsDownloadWiring&) = delete;
  AmdGraphicsDownloadWiring& operator=(const AmdGraphicsDownloadWiring&) = delete;

  vendors::amd::AmdGraphicsDownloadOperations& operations() { return operations_; }

 private:
  vendors::OfficialVendorServices vendor_;
  vendors::amd::AmdGraphicsDownloadOperations operations_;
};

}  // namespace quillet::app
