#pragma once

// The scan's sources as this build has them: the device inventory and the
// Windows Update search through the embedded scripts, and the Microsoft Update
// Catalog search with its candidate resolution over the catalog's web client.
// The vendor checks are the registered sources' (see source_registrations.h), in report order;
// a check that cannot reach its source says so in its own row of the scan's report.

#include <memory>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "candidates/coverage.h"
#include "catalog_web/catalog_resolution.h"
#include "catalog_web/catalog_transport.h"
#include "catalog_web/engine_search_host.h"
#include "catalog_web/hardware_catalog_search.h"
#include "commands/catalog_package_services.h"
#include "downloads/network_policy.h"
#include "engine/scan_services.h"
#include "sources/scan_sources.h"

namespace quillet::app {

class WindowsScanSources final : public engine::WindowsScanServices {
 public:
  Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) override;
  Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view> database_key,
                                                            const std::atomic<bool>* cancel) override;
};

// The coverage of a scan over the sources' answers, each answer under the
// identifier of the source among `sources` that gave it, as `coverage` describes the sources.
model::InventoryCoverage classify_source_coverage(std::span<sources::ScanSource* const> sources,
                                                  const model::Inventory& inventory, const model::UpdateSearch& search,
                                                  std::span<const sources::SourceAnswer> answers,
                                                  std::span<const candidates::SourceCoverage> coverage);

// The registered sources' checks in report order over `network`, which must outlive them.
class VendorScanSources final : public sources::ScanSourceList {
 public:
  explicit VendorScanSources(const downloads::NetworkPolicy& network);
  VendorScanSources(const VendorScanSources&) = delete;
  VendorScanSources& operator=(const VendorScanSources&) = delete;

  std::span<sources::ScanSource* const> sources() override { return list_; }
  model::InventoryCoverage classify_coverage(const model::Inventory& inventory, const model::UpdateSearch& search,
                                             std::span<const sources::SourceAnswer> answers) override;

 private:
  std::vector<std::unique_ptr<sources::ScanSource>> owned_;
  std::vector<sources::ScanSource*> list_;
  std::vector<candidates::SourceCoverage> coverage_;
};

// A scan that checked a source moves the background schedule on.
class ScheduleAfterScans final : public engine::ScanScheduleServices {
 public:
  void advance_schedule_after_scan(engine::Engine& engine, std::uint64_t now) override;
};

// The rules of the candidate resolution as the product applies them.
catalog_web::ResolutionRules product_resolution_rules();

// Every service the scans reach, owned together for the life of the engine:
// the catalog search keeps its state and metadata between commands.
class AppScanServices {
 public:
  // The real catalog site on the system's clocks; the signed catalog import asks for its file through `pick_json_file`.
  explicit AppScanServices(engine::JsonFilePicker pick_json_file = commands::unavailable_json_file_picker);
  // The catalog reached at `site` on the given clocks, the vendor sources and the catalog's packages
  // over `network`.
  AppScanServices(catalog_web::CatalogSite site, catalog_web::SearchClocks clocks,
                  engine::JsonFilePicker pick_json_file = commands::unavailable_json_file_picker,
                  const downloads::NetworkPolicy& network = downloads::production_network_policy());
  AppScanServices(const AppScanServices&) = delete;
  AppScanServices& operator=(const AppScanServices&) = delete;

  engine::ScanServices services() {
    return engine::ScanServices{windows_, vendors_, catalog_, schedule_, manufacturer_catalog_};
  }
  catalog_web::ScanCatalogSearch& catalog() { return catalog_; }
  commands::CatalogPackageServices& catalog_packages() { return catalog_packages_; }

 private:
  base::SystemWallClock system_wall_;
  base::SystemMonotonicClock system_monotonic_;
  base::ThreadSleeper system_sleeper_;
  WindowsScanSources windows_;
  catalog_web::CatalogTransport transport_;
  catalog_web::TransportCatalogPages pages_;
  catalog_web::ScanCatalogSearch catalog_;
  VendorScanSources vendors_;
  ScheduleAfterScans schedule_;
  engine::UnavailableManufacturerCatalog manufacturer_catalog_;
  commands::CatalogPackageServices catalog_packages_;
};

}  // namespace quillet::app
