#pragma once

// The engine as the hardware catalog search and the candidate resolution see
// it: the inventory of the last scan, the settings, the user's cancel request,
// the running operation's progress, the activity history and the
// application-data folder; the search as the engine's scan reaches it; and the
// resolution command run as an engine operation.

#include <functional>
#include <utility>

#include "catalog/web/catalog_resolution.h"
#include "catalog/web/hardware_catalog_search.h"
#include "engine/engine.h"
#include "engine/scan_sources.h"

namespace quillet::catalog {

inline constexpr std::string_view kConfirmResolutionText =
    "Confirm checking Microsoft Catalog metadata before resolving candidates";
inline constexpr std::string_view kResolutionLabel = "Checking Catalog candidates against installed drivers";

// Collects the devices present now; the application wires in the Windows query.
using LiveInventory = std::function<Result<model::Inventory>(const std::atomic<bool>& cancelled)>;

class EngineSearchHost final : public CatalogSearchHost {
 public:
  EngineSearchHost(engine::Engine& engine, LiveInventory live_inventory)
      : engine_(engine), live_inventory_(std::move(live_inventory)) {}

  Result<std::optional<model::Inventory>> inventory() override;
  const std::atomic<bool>& cancel_flag() override { return engine_.cancel_flag(); }
  Result<void> append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                               std::string_view outcome) override;
  std::filesystem::path app_data_dir() override { return engine_.app_data_dir(); }
  Result<model::Settings> settings() override;
  Result<model::Inventory> live_inventory(const std::atomic<bool>& cancelled) override {
    return live_inventory_(cancelled);
  }
  // Only a running search or resolution shows it; a scan's list keeps what it found.
  Result<void> publish_resolution_progress(std::uint64_t completed, std::uint64_t total,
                                           const std::vector<model::FoundDevice>& found) override;
  std::optional<std::string> scan_timing() override;
  // On standard error, one line each.
  void write_timing_line(std::string_view line) override;

 private:
  engine::Engine& engine_;
  LiveInventory live_inventory_;
};

// The catalog search and resolution that the engine's scan and its catalog
// commands run; both watch the engine's cancel flag through the search's host.
class ScanCatalogSearch final : public engine::HardwareCatalogSearch {
 public:
  ScanCatalogSearch(catalog::HardwareCatalogSearch& search, CatalogResolution& resolution)
      : search_(search), resolution_(resolution) {}

  Result<model::HardwareCatalogState> run_hardware_catalog_search(engine::Engine&, bool all_devices) override {
    return search_.run_hardware_catalog_search(all_devices);
  }
  Result<model::HardwareCatalogState> search_and_resolve(engine::Engine&) override {
    return resolution_.thread_main();
  }
  Result<std::vector<model::CatalogEntrySource>> saved_catalog_candidates(const model::Inventory& inventory,
                                                                          const model::Settings& settings) override {
    return resolution_.saved_catalog_candidates(inventory, settings);
  }

 private:
  catalog::HardwareCatalogSearch& search_;
  CatalogResolution& resolution_;
};

// The resolution command: one batch as an engine operation; its answer is the
// inventory status in its written form.
Result<std::string> resolve_catalog_candidates_op(engine::Engine& engine, CatalogResolution& resolution,
                                                  bool confirmed);

}  // namespace quillet::catalog
