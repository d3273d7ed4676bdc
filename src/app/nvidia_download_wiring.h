#pragma once

// The reviewed NVIDIA download as the window runs it: NVIDIA's lookup and
// licence page over the production network, the offer rules of the NVIDIA
// source, the device inventory of the scan's Windows services and the vendor
// transfer under the vendor address policy.

#include "base/clock.h"
#include "engine/scan_services.h"
#include "vendors/common/vendor_transfer_services.h"
#include "vendors/nvidia/nvidia_download.h"

namespace quillet::app {

class NvidiaDownloadWiring {
 public:
  // The Windows services must outlive the wiring.
  explicit NvidiaDownloadWiring(engine::WindowsScanServices& windows);
  NvidiaDownloadWiring(const NvidiaDownloadWiring&) = delete;
  NvidiaDownloadWiring& operator=(const NvidiaDownloadWiring&) = delete;

  vendors::nvidia::NvidiaDownloadOperations& operations() { return operations_; }

 private:
  base::SystemWallClock clock_{};
  vendors::OfficialVendorServices vendor_;
  vendors::nvidia::NvidiaDownloadOperations operations_;
};

}  // namespace quillet::app
