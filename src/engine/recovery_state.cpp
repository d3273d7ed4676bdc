/*
 * Lends the recovery part of the engine's state to a callback while the lock is held. The view
 * consists of references, so changes land directly in the engine, and neither it nor its members
 * may be kept after the callback returns.
 */
#include "engine/recovery_state.h"

#include "engine/engine_state.h"

namespace quillet::engine {

Result<void> lock_recovery_state(Engine& engine, const std::function<void(RecoveryState& state)>& visit) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(std::move(state.error()));
  EngineState& held = **state;
  RecoveryState recovery{.live_status = held.live_status,
                         .queue = held.queue,
                         .plans = held.plans,
                         .restart_review = held.restart_review,
                         .restore_point_review = held.restore_point_review,
                         .restoration_reviews = held.restoration_reviews,
                         .restoration_reconciliations = held.restoration_reconciliations};
  visit(recovery);
  return {};
}

}  // namespace quillet::engine
