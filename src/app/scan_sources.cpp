#include "app/scan_sources.h"

#include "windows_services/device_inventory.h"
#include "windows_services/windows_update_search.h"

namespace quillet::app {

Result<model::Inventory> WindowsScanSources::collect_device_inventory(const std::atomic<bool>* cancel) {
  return windows_services::collect_device_inventory(cancel);
}

Result<model::WindowsSearch> WindowsScanSources::search_windows_update_source(
    std::optional<std::string_view> database_key, const std::atomic<bool>* cancel) {
  return windows_services::search_windows_update_source(database_key, cancel);
}

}  // namespace quillet::app
