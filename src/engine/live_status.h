#pragma once

// The live status that an operation outside the engine shows while it runs, and the few other
// pieces of the engine's state such an operation reads, each reached under the state lock without
// the state itself.

#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "engine/engine.h"
#include "model/catalog/catalog_metadata_cache.h"
#include "model/scan/inventory.h"
#include "model/scan/status_snapshot.h"

namespace quillet::engine {

// What a running operation may change: the live status (a change that a snapshot must show also
// counts `status_revision`), and whether the first finding of the running search was announced.
struct LiveStatus {
  model::EngineStatus& status;
  bool& first_finding_sent;
};

// Runs `visit` under the state lock; a lock that a failed holder left broken answers its text and
// runs nothing.
Result<void> with_live_status(Engine& engine, const std::function<void(LiveStatus& live)>& visit);

// A copy of the inventory of the last scan, none before one.
Result<std::optional<model::Inventory>> read_live_inventory(Engine& engine);

// Whether a reviewed plan is still open at `now`.
Result<bool> has_unexpired_plan(Engine& engine, std::uint64_t now);

// Hands the catalog search run's metadata over and takes the one held so far.
Result<std::optional<model::CatalogMetadataDocument>> exchange_catalog_search_run(
    Engine& engine, std::optional<model::CatalogMetadataDocument> next);

}  // namespace quillet::engine
