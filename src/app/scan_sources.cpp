#include "app/scan_sources.h"

#include "catalog_packages/catalog_package_download.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "windows_services/device_inventory.h"
#include "windows_services/schedule_state.h"
#include "windows_services/windows_update_search.h"

namespace quillet::app {

Result<model::Inventory> WindowsScanSources::collect_device_inventory(const std::atomic<bool>* cancel) {
  return windows_services::collect_device_inventory(cancel);
}

Result<model::WindowsSearch> WindowsScanSources::search_windows_update_source(
    std::optional<std::string_view> database_key, const std::atomic<bool>* cancel) {
  return windows_services::search_windows_update_source(database_key, cancel);
}

void ScheduleAfterScans::advance_schedule_after_scan(engine::Engine& engine, std::uint64_t now) {
  // A schedule that cannot be saved keeps its old due time; the scan itself is done.
  (void)windows_services::advance_schedule_after_scan(engine, now);
}

catalog::ResolutionRules product_resolution_rules() {
  return catalog::ResolutionRules{
      .applicability = {.catalog_architectures_overlap = catalog::catalog_architectures_overlap},
      .check_catalog_package_url = [](std::string_view url) -> Result<void> {
        auto checked = catalog::check_catalog_package_url(url);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return {};
      }};
}

AppScanServices::AppScanServices(engine::JsonFilePicker pick_json_file)
    : AppScanServices(catalog::CatalogSite{}, catalog::SearchClocks{system_wall_, system_monotonic_, system_sleeper_},
                      std::move(pick_json_file)) {}

AppScanServices::AppScanServices(catalog::CatalogSite site, catalog::SearchClocks clocks,
                                 engine::JsonFilePicker pick_json_file)
    : transport_(std::move(site), clocks.monotonic, clocks.sleeper),
      pages_(transport_),
      catalog_(
          pages_, clocks,
          [](const std::atomic<bool>& cancelled) { return windows_services::collect_device_inventory(&cancelled); },
          product_resolution_rules()),
      catalog_packages_(catalog_, windows_, download::production_network_policy(), clocks.monotonic,
                        std::move(pick_json_file)) {}

}  // namespace quillet::app
