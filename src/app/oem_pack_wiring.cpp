#include "app/oem_pack_wiring.h"

#include "downloads/network_policy.h"

namespace quillet::app {

OemPackWiring::OemPackWiring(engine::WindowsScanServices& windows)
    : operations_(vendors::oem::PackOperationServices{
          .policy = {},
          .network = &download::production_network_policy(),
          .monotonic = &monotonic_,
          .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
          // Without the catalogs' recheck a pack is answered as no longer offered.
          .discover_oem_catalogs = {}}) {}

}  // namespace quillet::app
