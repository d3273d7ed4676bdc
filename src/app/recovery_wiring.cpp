/*
 * Assembles what the window needs for restarts and recovery: a launcher for elevated workers, the
 * restart evidence, the restart request and the evidence for a restoration plan. RecoveryWiring
 * owns these parts and exposes them through one services_ bundle, while the lease coordination
 * stays the lifecycle's, which must therefore outlive it.
 */
#include "app/recovery_wiring.h"

#include "recovery/package_assessment.h"
#include "windows_services/restore_point_frequency.h"

namespace quillet::app {

Result<model::RecoveryResult> ProtectedRestorationObserver::observe_restoration_health(
    std::string_view source_operation_id, std::string_view operation_id) {
  return recovery::observe_restoration_health(clock_, source_operation_id, operation_id);
}

// The header's declaration order decides construction: work_ needs host_, launcher_ needs
// worker_services_, and evidence_ needs both observer_ and restart_checks_. Moving a member above
// one it uses would hand it an object not yet built.
RecoveryWiring::RecoveryWiring(LifecycleWiring& lifecycle, std::string_view pinned_package_sha256)
    : installation_(installation_thumbprint()),
      host_{.installation = installation_, .wall_clock = wall_, .monotonic_clock = monotonic_, .sleeper = sleeper_},
      work_(host_, lifecycle.coordination()),
      worker_services_{.host = host_, .work = work_},
      launcher_(worker_services_),
      native_(recovery::make_restoration_services()),
      plan_evidence_{.clock = wall_,
                     .uuids = uuids_,
                     .native = native_,
                     .restore_point_wait =
                         [&coordination = lifecycle.coordination()](std::uint64_t now) {
                           // The lambda captures the coordination itself by reference, not the
                           // constructor's parameter, so it can still be called after
                           // construction. The caller supplies `now`.
                           return windows_services::observe_restore_point_frequency(coordination, now);
                         }},
      restart_checks_(boundary_, pinned_package_sha256),
      evidence_(wall_, observer_, restart_checks_.checks()),
      restart_(launcher_, lifecycle.coordination()),
      services_{.launcher = launcher_,
                .evidence = evidence_,
                .restart = restart_,
                .observer = observer_,
                .native = native_,
                .plan_evidence = plan_evidence_} {}

}  // namespace quillet::app
