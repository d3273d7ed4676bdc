/*
 * Lets a scan proceed without a hardware catalog, a manufacturer catalog or a schedule: searches
 * fail as unavailable, saved candidates are an empty success, and the schedule step does nothing.
 */
#include "engine/scan_services.h"

#include "engine/catalog_feed_operations.h"

namespace quillet::engine {

Result<model::HardwareCatalogState> UnavailableHardwareCatalogSearch::run_hardware_catalog_search(Engine&, bool) {
  return fail(ErrorKind::unavailable, kHardwareCatalogUnavailableText);
}

Result<model::HardwareCatalogState> UnavailableHardwareCatalogSearch::search_and_resolve(Engine&) {
  return fail(ErrorKind::unavailable, kHardwareCatalogUnavailableText);
}

Result<std::vector<model::CatalogEntrySource>> UnavailableHardwareCatalogSearch::saved_catalog_candidates(
    const model::Inventory&, const model::Settings&) {
  // An empty success, so a caller can tell "no candidates" from a failed request.
  return std::vector<model::CatalogEntrySource>{};
}

Result<std::vector<candidates::ManufacturerPackageEntry>> UnavailableManufacturerCatalog::load_accepted_catalog() {
  // An error from this call is passed on; otherwise the catalog counts as loaded with no entries.
  if (auto unavailable = manufacturer_catalog_unavailable_error(); !unavailable) {
    return std::unexpected(std::move(unavailable.error()));
  }
  return std::vector<candidates::ManufacturerPackageEntry>{};
}

void UnscheduledScans::advance_schedule_after_scan(Engine&, std::uint64_t) {}

}  // namespace quillet::engine
