/*
 * Describes the Intel source to the application: its keys and labels, its coverage and package
 * rules, and two factories, one for the scan source and one for the runtime. The runtime owns the
 * clock, the transfer services, the download operations and the kit operations, and wires them
 * together by pointer. Its download operations run the same evaluation as the scan does.
 */
#include "vendors/intel/intel_registration.h"

#include <array>
#include <string_view>

#include "base/clock.h"
#include "base/uuid.h"
#include "vendors/common/source_runtime.h"
#include "vendors/common/vendor_transfer_services.h"
#include "vendors/intel/intel_coverage.h"
#include "vendors/intel/intel_download.h"
#include "vendors/intel/intel_ethernet.h"
#include "vendors/intel/intel_ethernet_kit.h"
#include "vendors/intel/intel_hosts.h"
#include "vendors/intel/intel_updates.h"

namespace quillet::vendors::intel {
namespace {

constexpr std::array<std::string_view, 2> kUpdateKeyPrefixes{kIntelCatalogOfferPrefix, kIntelEthernetOfferPrefix};
// The reviewed Intel download as the window runs it: Intel's driver-support data and the pinned
// Ethernet archive over the lent network, the window's folder dialog and the vendor transfer under
// the vendor address policy; and the Ethernet kit for a PC without a network, over the same
// network, this PC's devices and the window's dialogs.
class IntelRuntime final : public SourceRuntime {
 public:
  // Members are built in the order they are declared, not in the order listed here. The clock and
  // vendor_ therefore exist before operations_, which is given their addresses.
  explicit IntelRuntime(const SourceServices& services)
      : vendor_(services.network, services.package_sources, {}),
        operations_(download_services(services)),
        ethernet_kit_({.network = services.network,
                       .collect_inventory = services.collect_inventory,
                       .pick_folder = services.pick_folder,
                       .pick_json_file = services.pick_json_file}) {}

  // The answer points into this object, so it must not be used after the runtime is gone.
  SourceRoles roles() override {
    return {.download = intel_source_download(operations_), .offline_kit = &ethernet_kit_};
  }

 private:
  IntelDownloadServices download_services(const SourceServices& services) {
    // The check below and the network pointer both refer to the caller's network policy, which
    // must outlive this runtime.
    const downloads::NetworkPolicy& network = services.network;
    // The check captures this to reach clock_, so the runtime has to stay at its address while
    // operations_ can call it. No cancel flag is set here, unlike in IntelScanSource::check.
    return IntelDownloadServices{.sources = {.check =
                                                 [&network, this](const model::Inventory& inventory) {
                                                   return evaluate_official_vendor_metadata(
                                                       inventory,
                                                       IntelCheckServices{.network = network, .clock = clock_});
                                                 },
                                             .clock = &clock_,
                                             .uuids = &base::system_uuid_source()},
                                 .network = &network,
                                 .collect_inventory = services.collect_inventory,
                                 .pick_folder = services.pick_folder,
                                 .vendor = &vendor_};
  }

  // The clock and vendor_ must stay declared above operations_: it holds pointers to both, and
  // destruction in reverse order then ends it first.
  base::SystemWallClock clock_{};
  OfficialVendorServices vendor_;
  IntelDownloadOperations operations_;
  EthernetKitOperations ethernet_kit_;
};

}  // namespace

// The factories capture nothing and build a new object at each call, so registering starts no
// check and opens no connection through them.
SourceRegistration intel_registration() {
  return SourceRegistration{
      .id = kIntelSourceId,
      .label = "Intel official",
      .update_key_prefixes = kUpdateKeyPrefixes,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<IntelScanSource>(network);
      },
      .coverage = intel_coverage(),
      .package_sources = {intel_package_source()},
      .download_commands = DownloadCommandNames{.prepare = "prepare_intel_download",
                                                .execute = "execute_intel_download",
                                                .consent = DownloadConsent::Confirmation},
      .make_runtime = [](const SourceServices& services) -> std::unique_ptr<SourceRuntime> {
        return std::make_unique<IntelRuntime>(services);
      }};
}

}  // namespace quillet::vendors::intel
