/*
 * Joins the graphics download to the production network policy, the vendor transfer object and a
 * device inventory asked for through the caller's Windows services at each call.
 */
#include "app/amd_graphics_wiring.h"

#include "app/source_registrations.h"
#include "downloads/network_policy.h"

namespace quillet::app {

AmdGraphicsDownloadWiring::AmdGraphicsDownloadWiring(engine::WindowsScanServices& windows)
    : vendor_(downloads::production_network_policy(), product_package_sources(), {}),
      operations_({.network = &downloads::production_network_policy(),
                   .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
                   .vendor = &vendor_}) {}

}  // namespace quillet::app
