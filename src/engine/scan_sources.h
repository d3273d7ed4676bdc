#pragma once

// What a scan asks of the services above the engine: the device inventory, the
// Windows Update search, the six vendor checks and the Microsoft Update Catalog
// search. The application wires the real ones in; a source that this build does
// not have answers through the stand-ins below, which name themselves in their
// source row and are never counted as checked.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "candidates/catalog_matching.h"
#include "candidates/coverage.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"
#include "model/scan/saved_scan.h"
#include "model/scan/settings.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::engine {

class Engine;

// The answer of one vendor check: its offers and its source rows. Its own
// failures arrive as rows; a vendor check never fails as a whole.
struct VendorCheck {
  std::vector<model::Update> offers{};
  std::vector<model::SourceStatus> rows{};
};

// NVIDIA and Intel also answer their per-device version checks, which the
// coverage reads.
struct VersionedVendorCheck {
  VendorCheck check{};
  std::vector<model::VendorUpdateOffer> version_checks{};
};

struct AmdChipsetCheck {
  VendorCheck check{};
  // Present when the chipset release was found; its offers are then downloadable.
  std::optional<model::AmdBundle> bundle{};
  std::vector<std::string> examined_device_ids{};
};

struct MsiCheck {
  VendorCheck check{};
  std::vector<std::string> examined_device_ids{};
};

struct DeploymentCatalogCheck {
  std::vector<model::SourceStatus> rows{};
  std::vector<model::VendorOffer> offers{};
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

// The six vendor checks, each run on a thread of its own over the same
// inventory. The engine is passed so that a long check can look at its cancel flag.
class VendorSources {
 public:
  virtual ~VendorSources() = default;
  virtual VersionedVendorCheck lookup_nvidia_driver(Engine& engine, const model::Inventory& inventory) = 0;
  virtual AmdChipsetCheck compare_amd_chipset_components(Engine& engine, const model::Inventory& inventory) = 0;
  virtual MsiCheck check_msi_realtek_source(Engine& engine, const model::Inventory& inventory) = 0;
  virtual VendorCheck read_amd_graphics_page(Engine& engine, const model::Inventory& inventory) = 0;
  virtual VersionedVendorCheck evaluate_official_vendor_metadata(Engine& engine, const model::Inventory& inventory) = 0;
  virtual DeploymentCatalogCheck discover_oem_catalogs(Engine& engine, const model::Inventory& inventory,
                                                       const std::filesystem::path& metadata_folder) = 0;
  // The NVIDIA offer tests that the coverage needs.
  virtual candidates::CoverageServices coverage_services() = 0;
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
  VendorSources& vendors;
  HardwareCatalogSearch& catalog;
  ScanScheduleServices& schedule;
  ManufacturerCatalogSource& manufacturer_catalog;
};

// The source rows of the vendor checks that this build does not have.
inline constexpr std::string_view kNvidiaUnavailableText =
    "The NVIDIA driver lookup is not available in this version of Quillet Driver.";
inline constexpr std::string_view kAmdChipsetUnavailableText =
    "The AMD chipset check is not available in this version of Quillet Driver.";
inline constexpr std::string_view kMsiUnavailableText =
    "The MSI board driver check is not available in this version of Quillet Driver.";
inline constexpr std::string_view kAmdGraphicsUnavailableText =
    "The AMD graphics driver check is not available in this version of Quillet Driver.";
inline constexpr std::string_view kIntelUnavailableText =
    "The Intel driver check is not available in this version of Quillet Driver.";
inline constexpr std::string_view kDeploymentCatalogsUnavailableText =
    "The Dell, HP and Lenovo deployment catalogs are not available in this version of Quillet Driver.";
inline constexpr std::string_view kHardwareCatalogUnavailableText =
    "The Microsoft Update Catalog search is not available in this version of Quillet Driver.";

// Each check answers one "unavailable" row of its own and nothing else.
class UnavailableVendorSources final : public VendorSources {
 public:
  VersionedVendorCheck lookup_nvidia_driver(Engine& engine, const model::Inventory& inventory) override;
  AmdChipsetCheck compare_amd_chipset_components(Engine& engine, const model::Inventory& inventory) override;
  MsiCheck check_msi_realtek_source(Engine& engine, const model::Inventory& inventory) override;
  VendorCheck read_amd_graphics_page(Engine& engine, const model::Inventory& inventory) override;
  VersionedVendorCheck evaluate_official_vendor_metadata(Engine& engine, const model::Inventory& inventory) override;
  DeploymentCatalogCheck discover_oem_catalogs(Engine& engine, const model::Inventory& inventory,
                                               const std::filesystem::path& metadata_folder) override;
  candidates::CoverageServices coverage_services() override;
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
