#pragma once

// The part of the engine's state that the restart, restore-point and restoration operations keep:
// their one-confirmation reviews, the reconciled restorations, and the live status and saved jobs
// they read, reached under the state lock without the rest of the state.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/diagnostics_answers.h"
#include "model/operations/job_queue.h"
#include "model/operations/plan_results.h"
#include "model/operations/recovery_views.h"
#include "model/operations/restoration_records.h"
#include "model/operations/restore_point_records.h"
#include "model/scan/status_snapshot.h"

namespace quillet::engine {

struct RecoveryState {
  model::EngineStatus& live_status;
  // The saved jobs, or why they cannot be used.
  const Result<model::Queue>& queue;
  // The reviewed update plans by identifier, which a requested restart drops.
  std::map<std::string, model::UpdatePlan>& plans;
  std::optional<model::RestartPlan>& restart_review;
  // The one restore-point review a confirmation may use.
  std::optional<model::RestorePointPlan>& restore_point_review;
  // By plan identifier; a new review replaces every earlier one.
  std::map<std::string, model::ReviewedRestoration>& restoration_reviews;
  // The last observation of each restoration reconciled in this run, by the restoration's identity.
  std::map<std::string, model::RecoveryResult, std::less<>>& restoration_reconciliations;
};

// Runs `visit` under the state lock; a lock that a failed holder left broken answers its text and
// runs nothing.
Result<void> lock_recovery_state(Engine& engine, const std::function<void(RecoveryState& state)>& visit);

// lock_recovery_state for a `visit` that answers a Result of its own, which is the answer.
template <class Visit>
auto with_recovery_state(Engine& engine, Visit&& visit) -> std::invoke_result_t<Visit&, RecoveryState&> {
  using Answer = std::invoke_result_t<Visit&, RecoveryState&>;
  std::optional<Answer> answer;
  auto locked = lock_recovery_state(engine, [&](RecoveryState& state) { answer.emplace(visit(state)); });
  if (!locked) return Answer(std::unexpected(std::move(locked.error())));
  return std::move(*answer);
}

}  // namespace quillet::engine
