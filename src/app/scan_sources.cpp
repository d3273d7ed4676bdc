/*
 * Supplies the engine's scans with their sources and judges what a scan covered. VendorScanSources
 * builds one source per registration and keeps them in that order; the answers are later matched
 * to them by position. WindowsScanSources passes its calls on to windows_services. AppScanServices
 * owns all of these together with the catalog chain, in which the transport serves the pages and
 * the pages serve the search.
 */
#include "app/scan_sources.h"

#include "app/source_registrations.h"
#include "catalog_packages/catalog_package_download.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "engine/schedule_state.h"
#include "windows_services/device_inventory.h"
#include "windows_services/windows_update_search.h"

namespace quillet::app {

model::InventoryCoverage classify_source_coverage(std::span<sources::ScanSource* const> sources,
                                                  const model::Inventory& inventory, const model::UpdateSearch& search,
                                                  std::span<const sources::SourceAnswer> answers,
                                                  std::span<const candidates::SourceCoverage> coverage) {
  // Version checks are pooled from every answer into one list, so even an answer beyond the end of
  // `sources` contributes here, unlike in the pairing below.
  std::vector<model::VendorUpdateOffer> version_checks;
  for (const sources::SourceAnswer& answer : answers) {
    version_checks.insert(version_checks.end(), answer.version_checks.begin(), answer.version_checks.end());
  }
  std::vector<candidates::CoverageAnswer> read;
  // Answer and source belong together only by index, and the shorter list ends the pairing: with
  // six sources and four answers, indexes 0 to 3 are paired and the last two sources get no
  // CoverageAnswer.
  for (std::size_t index = 0; index < sources.size() && index < answers.size(); ++index) {
    read.push_back({.source_id = std::string(sources[index]->id()),
                    .statuses = answers[index].rows,
                    .examined_device_ids = answers[index].examined_device_ids,
                    .package_identified = answers[index].package_identified});
  }
  return candidates::classify_candidate_source(inventory, search, version_checks, read, coverage);
}

VendorScanSources::VendorScanSources(const downloads::NetworkPolicy& network) : coverage_(product_source_coverage()) {
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    owned_.push_back(source.make_scan_source(network));
    // The list borrows what owned_ owns. When owned_ grows it moves the unique_ptrs, not the
    // sources they point to, so pointers stored earlier stay valid.
    list_.push_back(owned_.back().get());
  }
}

// The answers must be in the order of sources(), because list_ supplies the identifiers by
// position; a reordered span would credit rows to the wrong source.
model::InventoryCoverage VendorScanSources::classify_coverage(const model::Inventory& inventory,
                                                              const model::UpdateSearch& search,
                                                              std::span<const sources::SourceAnswer> answers) {
  return classify_source_coverage(list_, inventory, search, answers, coverage_);
}

Result<model::Inventory> WindowsScanSources::collect_device_inventory(const std::atomic<bool>* cancel) {
  return windows_services::collect_device_inventory(cancel);
}

Result<model::WindowsSearch> WindowsScanSources::search_windows_update_source(
    std::optional<std::string_view> database_key, const std::atomic<bool>* cancel) {
  return windows_services::search_windows_update_source(database_key, cancel);
}

void ScheduleAfterScans::advance_schedule_after_scan(engine::Engine& engine, std::uint64_t now) {
  // A schedule that cannot be saved keeps its old due time; the scan itself is done.
  (void)engine::advance_schedule_after_scan(engine, now);
}

catalog_web::ResolutionRules product_resolution_rules() {
  return catalog_web::ResolutionRules{
      .applicability = {.catalog_architectures_overlap = catalog_readers::catalog_architectures_overlap},
      .check_catalog_package_url = [](std::string_view url) -> Result<void> {
        // The resolution needs only to know whether the URL passes, so the checked value is
        // dropped and a refusal keeps its own error.
        auto checked = catalog_packages::check_catalog_package_url(url);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return {};
      }};
}

// The three system clocks are declared first in the header, so they are built before the transport
// and the search that receive them.
AppScanServices::AppScanServices(engine::JsonFilePicker pick_json_file)
    : AppScanServices(catalog_web::CatalogSite{},
                      catalog_web::SearchClocks{system_wall_, system_monotonic_, system_sleeper_},
                      std::move(pick_json_file)) {}

// Construction follows the header: transport_, pages_ and catalog_ each use the one before, and
// catalog_packages_ comes last because it takes both catalog_ and windows_. `network` is handed on
// to the vendor sources and must outlive this object.
AppScanServices::AppScanServices(catalog_web::CatalogSite site, catalog_web::SearchClocks clocks,
                                 engine::JsonFilePicker pick_json_file, const downloads::NetworkPolicy& network)
    : transport_(std::move(site), clocks.monotonic, clocks.sleeper),
      pages_(transport_),
      catalog_(
          pages_, clocks,
          [](const std::atomic<bool>& cancelled) { return windows_services::collect_device_inventory(&cancelled); },
          product_resolution_rules()),
      vendors_(network),
      catalog_packages_(catalog_, windows_, network, clocks.monotonic, std::move(pick_json_file)) {}

}  // namespace quillet::app
