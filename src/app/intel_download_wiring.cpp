/*
 * Assembles the services behind an Intel download and builds the operations from them. The
 * constructor makes the vendor transfer first, then passes it to the helper with the clock, the
 * folder dialog and the Windows services. The closures and pointers the helper stores refer back
 * to these objects.
 */
#include "app/intel_download_wiring.h"

#include "app/source_registrations.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "vendors/intel/intel_updates.h"

namespace quillet::app {
namespace {

vendors::intel::IntelDownloadServices intel_download_services(engine::WindowsScanServices& windows,
                                                              commands::FolderPicker pick_folder,
                                                              base::WallClock& clock,
                                                              package_library::VendorServices& vendor) {
  // Held by reference because the closure and the pointer below outlast this call; a local copy
  // would leave both dangling.
  const downloads::NetworkPolicy& network = downloads::production_network_policy();
  return vendors::intel::IntelDownloadServices{
      .sources = {.check =
                      [&network, &clock](const model::Inventory& inventory) {
                        return vendors::intel::evaluate_official_vendor_metadata(
                            inventory, vendors::intel::IntelCheckServices{.network = network, .clock = clock});
                      },
                  .clock = &clock,
                  .uuids = &base::system_uuid_source()},
      .network = &network,
      .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
      .pick_folder = std::move(pick_folder),
      .vendor = &vendor};
}

}  // namespace

// The class declares clock_ and vendor_ before operations_, so both exist when their addresses are
// taken here and are destroyed after their user.
IntelDownloadWiring::IntelDownloadWiring(engine::WindowsScanServices& windows, commands::FolderPicker pick_folder)
    : vendor_(downloads::production_network_policy(), product_package_sources(), {}),
      operations_(intel_download_services(windows, std::move(pick_folder), clock_, vendor_)) {}

}  // namespace quillet::app
