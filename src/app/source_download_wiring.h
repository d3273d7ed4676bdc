#pragma once

// The device makers' reviewed downloads, registered as the sources a restored
// last scan reaches by the source identifier its offers carry.

#include "sources/source_downloads.h"
#include "vendors/amd/amd_chipset_download.h"
#include "vendors/amd/amd_graphics_download.h"
#include "vendors/intel/intel_download.h"
#include "vendors/msi/msi_download_operations.h"
#include "vendors/nvidia/nvidia_download.h"

namespace quillet::app {

// Each must outlive the sources made from it; none: that source is not registered.
struct DeviceMakerDownloads {
  vendors::intel::IntelDownloadOperations* intel = nullptr;
  vendors::nvidia::NvidiaDownloadOperations* nvidia = nullptr;
  vendors::amd::AmdChipsetDownloadOperations* amd_chipset = nullptr;
  vendors::amd::AmdGraphicsDownloadOperations* amd_graphics = nullptr;
  vendors::msi::MsiDownloadOperations* msi = nullptr;
};

sources::SourceDownloads device_maker_source_downloads(const DeviceMakerDownloads& operations);

}  // namespace quillet::app
