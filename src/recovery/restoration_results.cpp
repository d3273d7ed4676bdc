/*
 * Reads the receipts of past restorations and settles a single restoration by looking at its
 * device again. Both public functions run inside a RunningOperation frame, which must begin before
 * any work and takes the outcome through finish. Settling goes in a fixed order: observe, keep the
 * observation in the engine's recovery state, then release the logged attempt.
 */
#include "recovery/restoration_results.h"

#include <string>
#include <utility>

#include "engine/recovery_state.h"
#include "recovery/recovery_history.h"
#include "recovery/restoration_attempts.h"

namespace quillet::recovery {
namespace {

Result<std::vector<model::RecoveryResult>> list_results(std::string_view source_id) {
  // The identity names a protected folder, so it is checked before any path is made of it.
  if (auto identity = model::parse_recovery_operation_id(source_id); !identity) return fail(identity.error());
  return list_recovery_history(source_id);
}

Result<model::RecoveryResult> reconcile(engine::Engine& engine, std::string_view source_id,
                                        std::string_view operation_id, RestorationObserver& observer) {
  auto observed = observer.observe_restoration_health(source_id, operation_id);
  if (!observed) return fail(observed.error());
  {
    // Stores a copy, since the observation is also returned; a repeated check replaces the earlier
    // entry for the same operation.
    auto kept = engine::lock_recovery_state(engine, [&](engine::RecoveryState& state) {
      state.restoration_reconciliations.insert_or_assign(std::string(operation_id), *observed);
    });
    if (!kept) return fail(kept.error());
  }
  // Comes after the observation is kept, so a failure to keep it leaves the attempt logged. If the
  // release itself fails, the caller gets an error although the observation is already stored.
  if (auto released = release_recovery_attempt(engine.app_data_dir(), operation_id); !released) {
    return fail(released.error());
  }
  return std::move(*observed);
}

}  // namespace

Result<std::vector<model::RecoveryResult>> read_restoration_results(engine::Engine& engine,
                                                                    std::string_view source_id) {
  auto frame = engine::RunningOperation::begin(engine, kRecoveryReviewKind, kReadingReceiptsLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(list_results(source_id));
}

Result<model::RecoveryResult> check_restoration_result(engine::Engine& engine, std::string_view source_id,
                                                       std::string_view operation_id, RestorationObserver& observer) {
  auto frame = engine::RunningOperation::begin(engine, kRecoveryReviewKind, kCheckingResultLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(reconcile(engine, source_id, operation_id, observer));
}

}  // namespace quillet::recovery
