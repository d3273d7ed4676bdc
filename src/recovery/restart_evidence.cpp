/*
 * Answers each evidence call by handing the stored clock or observer to a free function;
 * reconciliation takes a new census of the protected tree every time.
 */
#include "recovery/restart_evidence.h"

#include "recovery/protected_census.h"
#include "recovery/restoration_settlement.h"
#include "windows_services/restart_status.h"

namespace quillet::recovery {
Result<model::RestartStatus> ProtectedRestartEvidence::observe_windows_update_restart() {
  return windows_services::observe_windows_update_restart(clock_);
}

Result<model::PendingOperations> ProtectedRestartEvidence::census_protected_operations() {
  // The namespace must be spelled out: the bare name would find this member function instead.
  return recovery::census_protected_operations(clock_);
}

Result<void> ProtectedRestartEvidence::reconcile_protected_restoration(engine::Engine& engine) {
  return recovery::reconcile_protected_restoration(engine, census_protected_tree(), observer_);
}

}  // namespace quillet::recovery
