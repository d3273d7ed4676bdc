#pragma once

// The reviewed AMD chipset download as the window runs it: AMD's chipset pages
// over the production network, the device inventory of the scan's Windows
// services and the vendor transfer under the vendor address policy.

#include "engine/scan_services.h"
#include "vendors/amd/amd_chipset_download.h"
#include "vendors/common/vendor_transfer_services.h"

namespace quillet::app {

class AmdChipsetDownloadWiring {
 public:
  // The Windows services must outlive the wiring.
  explicit AmdChipsetDownloadWiring(engine::WindowsScanServices& windows);
  AmdChipsetDownloadWiring(const AmdChipsetDownloadWiring&) = delete;
  AmdChipsetDownloadWiring& operator=(const AmdChipsetDownloadWiring&) = delete;

  vendors::amd::AmdChipsetDownloadOperations& operations() { return operations_; }

 private:
  vendors::OfficialVendorServices vendor_;
  vendors::amd::AmdChipsetDownloadOperations operations_;
};

}  // namespace quillet::app
