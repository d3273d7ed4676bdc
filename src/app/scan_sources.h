#pragma once

// The scan's sources as this build has them: the device inventory and the
// Windows Update search through the embedded scripts, and the Microsoft Update
// Catalog search with its candidate resolution over the catalog's web client.
// The vendor checks answer that they are not available until their areas are
// wired in here.

#include "base/clock.h"
#include "catalog_web/catalog_resolution.h"
#include "catalog_web/catalog_transport.h"
#include "catalog_web/engine_search_host.h"
#include "catalog_web/hardware_catalog_search.h"
#include "commands/catalog_package_services.h"
#include "engine/scan_sources.h"

namespace quillet::app {

class WindowsScanSources final : public engine::WindowsScanServices {
 public:
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) override;
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view> database_key,
                                                            const std::atomic<bool>* cancel) override;
};

// A scan that checked a source moves the background schedule on.
class ScheduleAfterScans final : public engine::ScanScheduleServices {
 public:
  void advance_schedule_after_scan(engine::Engine& engine, std::uint64_t now) override;
};

// The rules of the candidate resolution as the product applies them.
catalog::ResolutionRules product_resolution_rules();

// Every service the scans reach, owned together for the life of the engine:
// the catalog search keeps its state and metadata between commands.
class AppScanServices {
 public:
  // The real catalog site on the system's clocks; the signed catalog import asks for its file through `pick_json_file`.
  explicit AppScanServices(engine::JsonFilePicker pick_json_file = unavailable_json_file_picker);
  // The catalog reached at `site` on the given clocks.
  AppScanServices(catalog::CatalogSite site, catalog::SearchClocks clocks,
                  engine::JsonFilePicker pick_json_file = unavailable_json_file_picker);
  AppScanServices(const AppScanServices&) = delete;
  AppScanServices& operator=(const AppScanServices&) = delete;

  engine::ScanServices services() {
    return engine::ScanServices{windows_, vendors_, catalog_, schedule_, manufacturer_catalog_};
  }
  catalog::ScanCatalogSearch& catalog() { return catalog_; }
  CatalogPackageServices& catalog_packages() { return catalog_packages_; }

 private:
  base::SystemWallClock system_wall_;
  base::SystemMonotonicClock system_monotonic_;
  base::ThreadSleeper system_sleeper_;
  WindowsScanSources windows_;
  catalog::CatalogTransport transport_;
  catalog::TransportCatalogPages pages_;
  catalog::ScanCatalogSearch catalog_;
  engine::UnavailableVendorSources vendors_;
  ScheduleAfterScans schedule_;
  engine::UnavailableManufacturerCatalog manufacturer_catalog_;
  CatalogPackageServices catalog_packages_;
};

}  // namespace quillet::app
