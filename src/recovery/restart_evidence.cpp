#include "recovery/restart_evidence.h"

#include "recovery/protected_census.h"
#include "recovery/restoration_settlement.h"
#include "windows_services/restart_status.h"

namespace quillet::recovery {
Result<model::RestartStatus> ProtectedRestartEvidence::observe_windows_update_restart() {
  return windows_services::observe_windows_update_restart(clock_);
}

Result<model::PendingOperations> ProtectedRestartEvidence::census_protected_operations() {
  return recovery::census_protected_operations(clock_);
}

Result<void> ProtectedRestartEvidence::reconcile_protected_restoration(engine::Engine& engine) {
  return recovery::reconcile_protected_restoration(engine, census_protected_tree(), observer_);
}

Result<vendors::msi::MsiLanCensus> ProtectedRestartEvidence::read_protected_msi_history() {
  return vendors::msi::read_protected_msi_history(boundary_, pinned_msi_archive_sha256_,
                                                  vendors::msi::collect_machine_inventory);
}

}  // namespace quillet::recovery
