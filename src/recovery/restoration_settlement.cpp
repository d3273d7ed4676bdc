/*
 * Decides whether earlier restorations leave room for another driver change or restart, stopping
 * at the first one that does not. A failed census or attempt log is passed on as a refusal. Logged
 * attempts are first matched to receipts, then each unsettled receipt is matched to a
 * reconciliation held in the recovery state. That reconciliation must be recent and must agree
 * with a new observation of the device. Nothing stored is changed here.
 */
#include "recovery/restoration_settlement.h"

#include <algorithm>
#include <map>

#include "engine/recovery_state.h"
#include "native_devices/recorded_states.h"
#include "recovery/restoration_attempts.h"

namespace quillet::recovery {
namespace {

// An absent status equals neither string, so a result without an observation cannot vouch.
bool is_vouching_status(const std::optional<std::string>& status) {
  return status == "targetObserved" || status == "priorStateObserved";
}

// Returns a copy, so the device observations that follow run outside the recovery state's lock.
Result<std::map<std::string, model::RecoveryResult, std::less<>>> copy_reconciliations(engine::Engine& engine) {
  return engine::with_recovery_state(
      engine, [](engine::RecoveryState& state) -> Result<std::map<std::string, model::RecoveryResult, std::less<>>> {
        return state.restoration_reconciliations;
      });
}

}  // namespace

std::string unread_attempt_text(std::string_view operation_id) {
  return "Restoration " + std::string(operation_id) +
         " has no confirmed protected receipt. Inspect that attempt before another driver change or restart; it must "
         "not be replayed automatically.";
}

std::string unresolved_restoration_text(std::string_view operation_id) {
  return "Restoration " + std::string(operation_id) +
         " has an unresolved outcome. Use Check current state in Recovery before another driver change or restart.";
}

bool is_fresh_reconciliation(const model::RecoveryResult& stored, const model::RecoveryResult& observed,
                             std::uint64_t now) {
  // The clock may have been set back, and the unsigned subtraction would then wrap, so that order
  // is tested first. Reconciled at 1000, a result vouches up to 1059 and no longer at 1060.
  if (!stored.reconciled_at || now < *stored.reconciled_at ||
      now - *stored.reconciled_at > kReconciliationFreshSeconds) {
    return false;
  }
  if (stored.operation_id != observed.operation_id || stored.source_operation_id != observed.source_operation_id ||
      stored.reviewed_digest != observed.reviewed_digest) {
    return false;
  }
  // Testing only the stored status is enough, since the observed one must equal it.
  if (!is_vouching_status(stored.observation_status) || stored.observation_status != observed.observation_status) {
    return false;
  }
  return stored.observed_state && observed.observed_state &&
         native_devices::same_recorded_driver_state(*stored.observed_state, *observed.observed_state) &&
         stored.observed_state->problem_code == 0 && observed.observed_state->problem_code == 0;
}

Result<void> reconcile_protected_restoration(engine::Engine& engine,
                                             const Result<std::vector<model::RecoveryResult>>& census,
                                             RestorationObserver& observer) {
  if (!census) return fail(census.error());
  auto attempts = read_recovery_attempts(engine.app_data_dir());
  if (!attempts) return fail(attempts.error());
  for (const model::RestorationAttempt& attempt : attempts->attempts) {
    // Both identifiers must match; a receipt of the same operation for another source does not
    // count.
    const bool has_receipt = std::ranges::any_of(*census, [&](const model::RecoveryResult& receipt) {
      return receipt.operation_id == attempt.operation_id && receipt.source_operation_id == attempt.source_operation_id;
    });
    if (!has_receipt) return fail(unread_attempt_text(attempt.operation_id));
  }

  auto reconciliations = copy_reconciliations(engine);
  if (!reconciliations) return fail(reconciliations.error());
  for (const model::RecoveryResult& receipt : *census) {
    if (!model::is_unsettled_restoration(receipt)) continue;
    const auto stored = reconciliations->find(receipt.operation_id);
    if (stored == reconciliations->end()) return fail(unresolved_restoration_text(receipt.operation_id));
    const std::uint64_t now = engine.clock().now_unix_seconds();
    const std::optional<std::uint64_t> reconciled_at = stored->second.reconciled_at;
    // The age is tested before the observation as well, so that an expired result gets its own
    // message and the device is not read for nothing.
    if (!reconciled_at || now < *reconciled_at || now - *reconciled_at > kReconciliationFreshSeconds) {
      return fail(kReconciliationStaleText);
    }
    auto observed = observer.observe_restoration_health(receipt.source_operation_id, receipt.operation_id);
    if (!observed) return fail(observed.error());
    // Uses the time read before the observation, so a slow observation does not itself make the
    // reconciliation expire.
    if (!is_fresh_reconciliation(stored->second, *observed, now)) return fail(kRestoredDeviceChangedText);
  }
  return {};
}

}  // namespace quillet::recovery
