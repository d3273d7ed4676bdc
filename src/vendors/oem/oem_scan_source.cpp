/*
 * Runs the catalog discovery for one scan, giving it the scanned machine, the context's folder and
 * clock and the network lent at construction, then moves its status rows and offers unchanged into
 * the answer.
 */
#include "vendors/oem/oem_scan_source.h"

#include <utility>

#include "vendors/oem/oem_discovery.h"

namespace quillet::vendors::oem {

std::string_view OemScanSource::id() const { return kOemSourceId; }

sources::SourceAnswer OemScanSource::check(const model::Inventory& inventory,
                                           const sources::SourceCheckContext& context) {
  base::RandomUuidSource uuids;
  ProviderDiscovery discovery = discover_oem_catalogs(inventory.machine, context.metadata_folder,
                                                      {.network = network_, .clock = context.clock, .uuids = uuids});
  return sources::SourceAnswer{.rows = std::move(discovery.sources), .provider_offers = std::move(discovery.offers)};
}

}  // namespace quillet::vendors::oem
