#pragma once

// The scan runner: the inventory, the Windows Update search started early on a
// thread of its own, the registered source checks side by side on scoped threads, the
// live merge of each finished source's downloadable offers into the running
// operation's found devices, and the report assembly that publishes the result
// stage by stage. Every thread a scan starts has ended when run_scan returns.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "base/scoped_task.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/scan_services.h"
#include "engine/windows_source_cache.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "model/scan/status_snapshot.h"
#include "model/scan/update_search.h"

namespace quillet::engine {

inline constexpr std::string_view kCatalogThreadUnfinishedText = "Catalog search could not finish. Scan again.";

struct ScanAnswer {
  model::UpdateSearch search{};
  // Present when the scan ran the hardware catalog search beside the sources.
  std::optional<model::HardwareCatalogState> catalog{};
};

// The caller holds the operation gate and shows the running operation. A given
// inventory is one the caller already verified (a resumed scan), so the scan
// starts at the Windows Update stage and keeps the previous results until it
// publishes.
Result<ScanAnswer> run_scan(Engine& engine, const ScanServices& services, std::optional<model::Inventory> inventory,
                            bool use_recent_database, bool include_catalog);
// The scan of the background schedule and of a resumed search: no recent
// database, no catalog.
Result<model::UpdateSearch> run_scan_default(Engine& engine, const ScanServices& services,
                                             std::optional<model::Inventory> inventory);

// Both answer model::kScanStoppedText once a cancel was requested.
Result<void> begin_scan_stage(Engine& engine, model::ScanStage stage);
Result<void> check_scan_cancelled(Engine& engine);

// The live merge of one finished source; skipped silently once cancelled or
// when the state is unavailable.
void publish_source_result(Engine& engine, const model::Inventory& inventory, const std::vector<model::Update>& offers);

// Appends one entry per present device that a downloadable, not ignored and not
// excluded offer names, unless `found` already has it (ASCII case ignored).
void merge_source_offers(std::vector<model::FoundDevice>& found, const std::vector<model::Device>& devices,
                         const model::Settings& settings, const std::vector<model::Update>& offers);

// Releases the state lock and then, once per search, tells the front-end that
// the first device with an update was found.
void unlock_and_notify_first_finding(Engine& engine, base::Guarded<EngineState>::Guard state);

// Forgets the previous scan's results; the inventory stays.
Result<void> clear_scan_results(Engine& engine);

// EngineState::scan_results_generation, for the catalog services to tag what
// they keep of a scan's results.
Result<std::uint64_t> read_scan_results_generation(Engine& engine);

// What the source checks hand to the report; an absent member is a check that
// ended abnormally.
struct WindowsCheck {
  Result<WindowsSourceAnswer> answer{};
};
struct SourceChecks {
  std::optional<WindowsCheck> windows{};
  // One per registered source, in list order.
  std::vector<std::optional<sources::SourceAnswer>> answers{};
};

// The Windows Update search running on its own thread.
using WindowsSearchThread = base::ScopedTask<Result<model::WindowsSearch>>;

// Starts the Windows Update check and then each registered source in list
// order, and joins them in the same order.
SourceChecks run_source_checks(Engine& engine, const ScanServices& services, const model::Inventory& inventory,
                               WindowsSearchThread& windows_search, const std::optional<model::SyncReceipt>& record);

}  // namespace quillet::engine
