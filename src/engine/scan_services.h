#pragma once

// What a scan asks of the services above the engine: the device inventory, the
// Windows Update search, the source checks that the application registers
// (sources/scan_sources.h), the Microsoft Update Catalog search, the signed
// manufacturer catalog and the schedule.

#include <atomic>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "candidates/catalog_matching.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"
#include "model/scan/inventory_coverage.h"
#include "model/scan/saved_scan.h"
#include "model/scan/settings.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"
#include "sources/scan_sources.h"

namespace quillet::engine {

class Engine;

// The inventory query and the Windows Update search; both stop with
// model::kScanStoppedText once `cancel` is set.
class WindowsScanServices {
 public:
  virtual ~WindowsScanServices() = default;
  virtual Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) = 0;
  // No key searches online; a service key asks the recently synchronized database.
  virtual Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view> database_key,
                                                                    const std::atomic<bool>* cancel) = 0;
};

// The Microsoft Update Catalog search by hardware ID. The searches honour the
// engine's cancel flag.
class HardwareCatalogSearch {
 public:
  virtual ~HardwareCatalogSearch() = default;
  // `all_devices` widens the search from the components to every device.
  virtual Result<model::HardwareCatalogState> run_hardware_catalog_search(Engine& engine, bool all_devices) = 0;
  // The catalog thread of a scan with the catalog: the search over all devices,
  // then the resolution of its candidates.
  virtual Result<model::HardwareCatalogState> search_and_resolve(Engine& engine) = 0;
  // The reviewable candidates that a saved scan of `inventory` keeps: none unless
  // a finished search and resolution were made for these devices and settings.
  // Asked without the engine's state lock, which the catalog takes itself.
  virtual Result<std::vector<model::CatalogEntrySource>> saved_catalog_candidates(const model::Inventory& inventory,
                                                                                  const model::Settings& settings) = 0;
};

// The accepted signed manufacturer catalog, whose entries the scan matches
// against the inventory.
class ManufacturerCatalogSource {
 public:
  virtual ~ManufacturerCatalogSource() = default;
  virtual Result<std::vector<candidates::ManufacturerPackageEntry>> load_accepted_catalog() = 0;
};

// Moves the background schedule's next due time after a scan that checked a source.
class ScanScheduleServices {
 public:
  virtual ~ScanScheduleServices() = default;
  virtual void advance_schedule_after_scan(Engine& engine, std::uint64_t now) = 0;
};

// Everything one scan reaches; the services outlive every scan.
struct ScanServices {
  WindowsScanServices& windows;
  sources::ScanSourceList& sources;
  HardwareCatalogSearch& catalog;
  ScanScheduleServices& schedule;
  ManufacturerCatalogSource& manufacturer_catalog;
};

inline constexpr std::string_view kHardwareCatalogUnavailableText =
    "The Microsoft Update Catalog search is not available in this version of Quillet Driver.";

class UnavailableHardwareCatalogSearch final : public HardwareCatalogSearch {
 public:
  Result<model::HardwareCatalogState> run_hardware_catalog_search(Engine& engine, bool all_devices) override;
  Result<model::HardwareCatalogState> search_and_resolve(Engine& engine) override;
  Result<std::vector<model::CatalogEntrySource>> saved_catalog_candidates(const model::Inventory& inventory,
                                                                          const model::Settings& settings) override;
};

// This build accepts no signed manufacturer catalog.
class UnavailableManufacturerCatalog final : public ManufacturerCatalogSource {
 public:
  Result<std::vector<candidates::ManufacturerPackageEntry>> load_accepted_catalog() override;
};

class UnscheduledScans final : public ScanScheduleServices {
 public:
  void advance_schedule_after_scan(Engine& engine, std::uint64_t now) override;
};

}  // namespace quillet::engine
