/*
 * Builds the chipset download's operations on the production network policy, lending them the
 * vendor transfer object by pointer, so that object must be constructed first and stay at its
 * address.
 */
#include "app/amd_chipset_download_wiring.h"

#include "app/source_registrations.h"
#include "downloads/network_policy.h"

namespace quillet::app {

AmdChipsetDownloadWiring::AmdChipsetDownloadWiring(engine::WindowsScanServices& windows)
    : vendor_(downloads::production_network_policy(), product_package_sources(), {}),
      operations_(vendors::amd::AmdChipsetDownloadServices{
          .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
          .network = &downloads::production_network_policy(),
          .vendor = &vendor_}) {}

}  // namespace quillet::app
