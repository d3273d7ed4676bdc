#pragma once

// What a scan asks of the services above the engine: the device inventory, the
// Windows Update search, the source checks that the application registers and
// the Microsoft Update Catalog search. The engine knows a source only by its
// identifier and its answer; a source that a build does not have answers one
// row that names it and is never counted as checked.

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
#include "engine/cancel_token.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"
#include "model/scan/inventory_coverage.h"
#include "model/scan/saved_scan.h"
#include "model/scan/settings.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::engine {

class Engine;

// The answer of one source check. Its own failures arrive as rows; a source
// check never fails as a whole.
struct SourceAnswer {
  std::vector<model::Update> offers{};
  std::vector<model::SourceStatus> rows{};
  // The per-device version checks that the coverage reads.
  std::vector<model::VendorUpdateOffer> version_checks{};
  // Set when the source identified the package its offers come from; only then
  // are they downloadable.
  bool package_identified = false;
  // The devices the source compared, which the coverage reads.
  std::vector<std::string> examined_device_ids{};
  // Manufacturer packs, shown beside the updates rather than as offers.
  std::vector<model::VendorOffer> provider_offers{};
};

// Where a source's answer joins the report.
enum class ReportStage { IndividualDrivers, ManufacturerPacks };

// What a check may use beyond the inventory.
struct SourceCheckContext {
  CancelToken cancel;
  base::WallClock& clock;
  // The folder inside the application-data folder where a source keeps its metadata.
  std::filesystem::path metadata_folder{};
};

// One source of driver offers. Every registered source runs on a thread of its
// own over the same inventory; a long check watches the cancel token.
class ScanSource {
 public:
  virtual ~ScanSource() = default;
  // The identifier that its offers and reviews carry.
  virtual std::string_view id() const = 0;
  virtual ReportStage stage() const = 0;
  // The scan's failure when this check ends abnormally.
  virtual std::string_view unfinished_text() const = 0;
  virtual SourceAnswer check(const model::Inventory& inventory, const SourceCheckContext& context) = 0;
};

// The registered sources in report order, and the coverage that reads their answers.
class ScanSourceList {
 public:
  virtual ~ScanSourceList() = default;
  virtual std::span<ScanSource* const> sources() = 0;
  // `answers` are the sources' answers in list order.
  virtual model::InventoryCoverage classify_coverage(const model::Inventory& inventory,
                                                     const model::UpdateSearch& search,
                                                     std::span<const SourceAnswer> answers) = 0;
};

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
  ScanSourceList& sources;
  HardwareCatalogSearch& catalog;
  ScanScheduleServices& schedule;
  ManufacturerCatalogSource& manufacturer_catalog;
};

inline constexpr std::string_view kHardwareCatalogUnavailableText =
    "The Microsoft Update Catalog search is not available in this version of Quillet Driver.";

// A source that this build does not have: one "not configured" row of its own
// and nothing else.
struct UnavailableSourceRow {
  std::string_view source_id;
  std::string_view row_id;
  std::string_view name;
  std::string_view text;
  ReportStage stage;
  std::string_view unfinished_text;
};

class UnavailableSource final : public ScanSource {
 public:
  explicit UnavailableSource(UnavailableSourceRow row) : row_(row) {}
  std::string_view id() const override { return row_.source_id; }
  ReportStage stage() const override { return row_.stage; }
  std::string_view unfinished_text() const override { return row_.unfinished_text; }
  SourceAnswer check(const model::Inventory& inventory, const SourceCheckContext& context) override;

 private:
  UnavailableSourceRow row_;
};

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
