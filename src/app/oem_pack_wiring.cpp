/*
 * Builds the manufacturer pack operations, whose catalog recheck runs the discovery with this
 * object's own clock and UUID source.
 */
#include "app/oem_pack_wiring.h"

#include "downloads/network_policy.h"
#include "vendors/oem/oem_discovery.h"

namespace quillet::app {

OemPackWiring::OemPackWiring(engine::WindowsScanServices& windows)
    : operations_(vendors::oem::PackOperationServices{
          .policy = {},
          .network = &downloads::production_network_policy(),
          .monotonic = &monotonic_,
          .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
          .discover_oem_catalogs =
              [this](const model::Inventory& inventory,
                     const std::filesystem::path& metadata_folder) -> Result<std::vector<model::VendorOffer>> {
            // Only the offers are handed on; the rest of the discovery result is dropped here. The
            // closure reaches wall_ and uuids_ through the wiring's address, which stays valid
            // because the wiring cannot be copied.
            return vendors::oem::discover_oem_catalogs(
                       inventory.machine, metadata_folder,
                       {.network = downloads::production_network_policy(), .clock = wall_, .uuids = uuids_})
                .offers;
          }}) {}

}  // namespace quillet::app
