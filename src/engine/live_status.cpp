/*
 * Each function takes the state lock through lock_operation_state, returns that call's error
 * unchanged if it fails, and otherwise does its one visit, read or exchange while the lock is
 * held.
 */
#include "engine/live_status.h"

#include <utility>

#include "engine/engine_state.h"

namespace quillet::engine {

Result<void> with_live_status(Engine& engine, const std::function<void(LiveStatus& live)>& visit) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(std::move(state.error()));
  // Both members are references into the locked state, so the visitor writes straight to it and
  // must not keep them after it returns.
  LiveStatus live{.status = (*state)->live_status, .first_finding_sent = (*state)->first_finding_sent};
  visit(live);
  return {};
}

Result<std::optional<model::Inventory>> read_live_inventory(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(std::move(state.error()));
  return (*state)->live_status.inventory;
}

Result<bool> has_unexpired_plan(Engine& engine, std::uint64_t now) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(std::move(state.error()));
  for (const auto& [id, plan] : (*state)->plans) {
    // A plan whose expires_at equals now already counts as expired.
    if (plan.expires_at > now) return true;
  }
  return false;
}

Result<std::optional<model::CatalogMetadataDocument>> exchange_catalog_search_run(
    Engine& engine, std::optional<model::CatalogMetadataDocument> next) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(std::move(state.error()));
  return std::exchange((*state)->catalog_search_run, std::move(next));
}

}  // namespace quillet::engine
