#include "app/source_download_wiring.h"

#include "model/scan/update_search.h"

namespace quillet::app {

engine::SourceDownloads device_maker_source_downloads(const DeviceMakerDownloads& operations) {
  namespace source = model::update_source;
  engine::SourceDownloads sources;
  if (operations.intel) sources.add(source::kIntelOfficial, vendors::intel::intel_source_download(*operations.intel));
  if (operations.nvidia) {
    sources.add(source::kNvidiaOfficial, vendors::nvidia::nvidia_source_download(*operations.nvidia));
  }
  if (operations.amd_chipset) {
    sources.add(source::kAmdChipsetOfficial, vendors::amd::amd_chipset_source_download(*operations.amd_chipset));
  }
  if (operations.amd_graphics) {
    sources.add(source::kAmdGraphicsOfficial, vendors::amd::amd_graphics_source_download(*operations.amd_graphics));
  }
  if (operations.msi) sources.add(source::kMsiRealtekOfficial, vendors::msi::msi_source_download(*operations.msi));
  return sources;
}

}  // namespace quillet::app
