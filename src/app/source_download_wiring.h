#pragma once

// The device makers' reviewed downloads, registered as the sources a restored
// last scan reaches by the source identifier its offers carry.

#include "engine/source_downloads.h"
#include "vendors/amd/amd_chipset_download.h"
#include "vendors/amd/amd_graphics_download.h"
#include "vendors/intel/intel_download.h"
#include "vendors/msi/msi_download_operations.h"
#include "vendors/nvidia/nvidia_download.h"

namespace quillet::app {

// Each must outlive the sources made from it.
struct DeviceMakerDownloads {
  vendors::intel::IntelDownloadOperations& intel;
  vendors::nvidia::NvidiaDownloadOperations& nvidia;
  vendors::amd::AmdChipsetDownloadOperations& amd_chipset;
  vendors::amd::AmdGraphicsDownloadOperations& amd_graphics;
  vendors::msi::MsiDownloadOperations& msi;
};

engine::SourceDownloads device_maker_source_downloads(const DeviceMakerDownloads& operations);

}  // namespace quillet::app
