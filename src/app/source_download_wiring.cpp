/*
 * Registers a download for each device maker whose operations are present, under the identifier
 * that its offers carry.
 */
#include "app/source_download_wiring.h"

#include "model/scan/update_search.h"

namespace quillet::app {

sources::SourceDownloads device_maker_source_downloads(const DeviceMakerDownloads& operations) {
  namespace source = model::update_source;
  // Each pointer is tested before it is dereferenced. With only intel and msi set, two sources are
  // registered, and the other three identifiers stay unknown to the result.
  sources::SourceDownloads downloads;
  if (operations.intel) downloads.add(source::kIntelOfficial, vendors::intel::intel_source_download(*operations.intel));
  if (operations.nvidia) {
    downloads.add(source::kNvidiaOfficial, vendors::nvidia::nvidia_source_download(*operations.nvidia));
  }
  if (operations.amd_chipset) {
    downloads.add(source::kAmdChipsetOfficial, vendors::amd::amd_chipset_source_download(*operations.amd_chipset));
  }
  if (operations.amd_graphics) {
    downloads.add(source::kAmdGraphicsOfficial, vendors::amd::amd_graphics_source_download(*operations.amd_graphics));
  }
  if (operations.msi) downloads.add(source::kMsiRealtekOfficial, vendors::msi::msi_source_download(*operations.msi));
  return downloads;
}

}  // namespace quillet::app
