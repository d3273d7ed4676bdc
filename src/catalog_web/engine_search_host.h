#pragma once

// The engine as the hardware catalog search and the candidate resolution see
// it: the inventory of the last scan, the settings, the user's cancel request,
// the running operation's progress, the activity history and the
// application-data folder; the search as the engine's scan reaches it; and the
// resolution command run as an engine operation.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "catalog_web/catalog_resolution.h"
#include "catalog_web/hardware_catalog_search.h"
#include "engine/engine.h"
#include "engine/scan_runner.h"
#include "engine/scan_services.h"

namespace quillet::catalog_web {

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
  Result<std::uint64_t> scan_results_generation() override { return engine::read_scan_results_generation(engine_); }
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
  std::optional<model::CatalogMetadataDocument> exchange_search_run(
      std::optional<model::CatalogMetadataDocument> next) override;
  std::optional<std::string> scan_timing() override;
  // On standard error, one line each.
  void write_timing_line(std::string_view line) override;

 private:
  engine::Engine& engine_;
  LiveInventory live_inventory_;
};

// The catalog search and resolution that the engine's scan and its catalog
// commands run, both watching the engine's cancel flag. The search's state
// and metadata are kept for the engine that the first call names, since the
// services are made before the engine is opened; a call naming another engine
// starts afresh for it.
class ScanCatalogSearch final : public engine::HardwareCatalogSearch {
 public:
  ScanCatalogSearch(CatalogPages& pages, SearchClocks clocks, LiveInventory live_inventory, ResolutionRules rules)
      : pages_(pages), clocks_(clocks), live_inventory_(std::move(live_inventory)), rules_(std::move(rules)) {}

  Result<model::HardwareCatalogState> run_hardware_catalog_search(engine::Engine& engine, bool all_devices) override {
    return bound(engine).search.run_hardware_catalog_search(all_devices);
  }
  Result<model::HardwareCatalogState> search_and_resolve(engine::Engine& engine) override {
    return bound(engine).resolution.thread_main();
  }
  // Nothing before the first search.
  Result<std::vector<model::CatalogEntrySource>> saved_catalog_candidates(const model::Inventory& inventory,
                                                                          const model::Settings& settings) override;
  // The catalog package review reads the same search state and pages.
  catalog_web::HardwareCatalogSearch& search(engine::Engine& engine) { return bound(engine).search; }
  // The resolution command works on the same state as the scan's catalog thread.
  CatalogResolution& resolution(engine::Engine& engine) { return bound(engine).resolution; }

 private:
  struct Bound {
    Bound(engine::Engine& engine, CatalogPages& pages, SearchClocks clocks, LiveInventory live_inventory,
          ResolutionRules rules)
        : owner(&engine),
          host(engine, std::move(live_inventory)),
          search(host, pages, clocks),
          resolution(search, std::move(rules)) {}
    engine::Engine* owner;
    EngineSearchHost host;
    catalog_web::HardwareCatalogSearch search;
    CatalogResolution resolution;
  };
  Bound& bound(engine::Engine& engine);

  CatalogPages& pages_;
  SearchClocks clocks_;
  LiveInventory live_inventory_;
  ResolutionRules rules_;
  std::mutex mutex_;
  std::unique_ptr<Bound> bound_;
};

// The resolution command: one batch as an engine operation; its answer is the
// inventory status in its written form.
Result<std::string> resolve_catalog_candidates_op(engine::Engine& engine, CatalogResolution& resolution,
                                                  bool confirmed);

}  // namespace quillet::catalog_web
