/*
 * Builds the LAN installation operations from the production network policy and two closures, one
 * reading the inventory and one running the preflight.
 */
#include "app/msi_install_wiring.h"

#include "downloads/network_policy.h"
#include "vendors/msi/lan_preflight.h"

namespace quillet::app {

MsiInstallWiring::MsiInstallWiring(engine::WindowsScanServices& windows,
                                   windows_services::OperationCoordination& coordination)
    : operations_(vendors::msi::MsiLanInstallServices{
          .network = &downloads::production_network_policy(),
          .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
          .run_preflight =
              [&coordination](std::string_view request) {
                // The coordination is captured by reference, so every preflight uses the caller's
                // one object.
                return vendors::msi::run_msi_install_preflight(request, coordination);
              }}) {}

}  // namespace quillet::app
