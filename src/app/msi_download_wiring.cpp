/*
 * Builds the Micro-Star download operations over the production network policy, reading the device
 * inventory anew at each request for it.
 */
#include "app/msi_download_wiring.h"

#include "downloads/network_policy.h"

namespace quillet::app {

MsiDownloadWiring::MsiDownloadWiring(engine::WindowsScanServices& windows)
    : operations_(vendors::msi::MsiDownloadServices{
          .network = &downloads::production_network_policy(),
          .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); }}) {}

}  // namespace quillet::app
