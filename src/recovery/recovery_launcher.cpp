/*
 * Forwards each launcher call to the broker function of the same name with the services given at
 * construction, or just their host for the installation check, and returns the answer unchanged.
 */
#include "recovery/recovery_launcher.h"

namespace quillet::recovery {

broker::LaunchResult<model::RecoveryResult> ElevatedRecoveryLauncher::start_restore_worker(
    const model::RecoveryRequest& request) {
  return broker::start_restore_worker(request, services_);
}

broker::LaunchResult<model::RestorePointOutcome> ElevatedRecoveryLauncher::start_restore_point_worker(
    const model::RestorePointRequest& request) {
  return broker::start_restore_point_worker(request, services_);
}

Result<void> ElevatedRecoveryLauncher::check_signed_installation() {
  return broker::check_signed_installation(services_.host);
}

}  // namespace quillet::recovery
