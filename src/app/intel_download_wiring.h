#pragma once

// The reviewed Intel download as the window runs it: Intel's driver-support data
// and the pinned Ethernet archive over the production network, the device
// inventory of the scan's Windows services, the window's folder dialog and the
// vendor transfer under the vendor address policy.

#include "base/clock.h"
#include "commands/file_dialogs.h"
#include "engine/scan_services.h"
#include "vendors/common/vendor_transfer_services.h"
#include "vendors/intel/intel_download.h"

namespace quillet::app {

class IntelDownloadWiring {
 public:
  // The Windows services must outlive the wiring.
  IntelDownloadWiring(engine::WindowsScanServices& windows, commands::FolderPicker pick_folder);
  IntelDownloadWiring(const IntelDownloadWiring&) = delete;
  IntelDownloadWiring& operator=(const IntelDownloadWiring&) = delete;

  vendors::intel::IntelDownloadOperations& operations() { return operations_; }

 private:
  base::SystemWallClock clock_{};
  vendors::OfficialVendorServices vendor_;
  vendors::intel::IntelDownloadOperations operations_;
};

}  // namespace quillet::app
