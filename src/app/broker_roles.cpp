/*
 * Runs the work the program does when it is started as a worker or for a single installation step,
 * chosen by the text of a switch. Worker roles are matched in turn against the broker, the two
 * recovery roles and the roles the registered sources declare, and an unmatched one is refused.
 * The lifecycle wiring they use ties restart checks, change gate and coordination into one script
 * runner. Registration and upgrade steps take a shorter path and return text instead of running a
 * worker.
 */
#include "app/broker_roles.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/source_registrations.h"
#include "broker/broker_handoff.h"
#include "broker/install_location.h"
#include "broker/installation_trust.h"
#include "broker/installation_verification.h"
#include "broker/machine_registration.h"
#include "broker/protected_install_step.h"
#include "broker/recovery_work.h"
#include "broker/recovery_workers.h"
#include "json/record.h"
#include "recovery/package_assessment.h"
#include "recovery/restoration_executor.h"
#include "trust/publisher.h"
#include "upgrade/self_upgrade.h"
#include "vendors/common/source_runtime.h"
#include "windows_services/recovery_protection.h"

namespace quillet::app {
namespace {

constexpr std::string_view kBrokerRole = "--broker";
constexpr std::string_view kVerifyInstallationStep = "--verify-installation";
constexpr std::string_view kRegisterCompanionStep = "--register-companion";
constexpr std::string_view kUnregisterCompanionStep = "--unregister-companion";

// A step that is neither companion switch ends in verification, so an unknown step is not refused
// here; is_registration_step tells the known ones apart.
Result<broker::BrokerStatus> registration_status(std::string_view step) {
  if (step == kRegisterCompanionStep) return broker::register_companion();
  if (step == kUnregisterCompanionStep) return broker::unregister_companion();
  auto verified = broker::verify_running_installation();
  if (!verified) return fail(verified.error());
  return broker::make_installation_status(verified->path, "verified", broker::kVerifiedInstallationMessage);
}

}  // namespace

// The held object moves into a shared pointer without a visible type, which still destroys it
// properly: the hold lasts until the last copy of the pointer is gone.
Result<std::shared_ptr<void>> InstallationBoundary::hold_inside(std::string_view object_path,
                                                                std::string_view boundary_path, bool object_is_folder) {
  auto held = broker::check_trusted_boundary(object_path, boundary_path, object_is_folder);
  if (!held) return std::unexpected(held.error());
  return std::shared_ptr<void>(std::make_shared<broker::ProtectedObject>(std::move(*held)));
}

// A source without a restart check factory is skipped, so there may be fewer checks than sources.
RegisteredRestartChecks::RegisteredRestartChecks(windows_services::TrustedBoundary& boundary,
                                                 std::string_view pinned_package_sha256) {
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    if (source.make_restart_check) checks_.push_back(source.make_restart_check(boundary, pinned_package_sha256));
  }
}

// The pointers are borrowed from this object and hold only while it lives.
std::vector<recovery::RestartCheck*> RegisteredRestartChecks::checks() const {
  std::vector<recovery::RestartCheck*> checks;
  for (const auto& check : checks_) checks.push_back(check.get());
  return checks;
}

// Each member feeds the next: the boundary goes to the restart checks, their pointers to the
// change gate, and the gate with the coordination to the runner. Declaring them in another order
// would hand over members not yet constructed.
LifecycleWiring::LifecycleWiring(std::string_view pinned_package_sha256)
    : sibling_(std::string(trust::kMakerThumbprint)),
      restart_checks_(boundary_, pinned_package_sha256),
      change_gate_(restart_checks_.checks()),
      runner_(windows_services::LifecycleServices{.coordination = coordination_, .change_gate = change_gate_}) {}

// The choice falls at compile time: a build that defines the test macro expects that thumbprint in
// place of the built-in one.
std::string installation_thumbprint() {
#ifdef QUILLET_TEST_MAKER_THUMBPRINT
  return QUILLET_TEST_MAKER_THUMBPRINT;
#else
  return std::string(trust::kMakerThumbprint);
#endif
}

// The host and the services below refer to these locals, so they are declared here to last until
// the chosen worker returns.
Result<void> run_worker_role(std::string_view role, std::string_view value) {
  broker::ProtectedInstallationTrust installation{installation_thumbprint()};
  base::SystemWallClock wall;
  base::SystemMonotonicClock monotonic;
  base::ThreadSleeper sleeper;
  broker::BrokerHost host{
      .installation = installation, .wall_clock = wall, .monotonic_clock = monotonic, .sleeper = sleeper};
  // No package digest is pinned in this build, so every native installation
  // request is refused by its own check before the refusal of native
  // installation, and no result a source stored of its own installation can be confirmed.
  const std::string pinned_package_sha256;
  if (role == kBrokerRole) {
    LifecycleWiring lifecycle(pinned_package_sha256);
    broker::DownloadWorkerServices services{
        .host = host, .coordination = lifecycle.coordination(), .lifecycle = lifecycle.runner()};
    return broker::run_broker_handoff(value, services);
  }
  // Both recovery roles need the same store, proof and restoration work, and differ only in the
  // worker run at the end. The proof's callback uses the coordination of this branch's lifecycle,
  // so it must not be kept past the branch.
  if (role == broker::kRecoveryBrokerSwitch || role == broker::kRestorePointBrokerSwitch) {
    LifecycleWiring lifecycle(pinned_package_sha256);
    broker::ProtectedRecoveryWork store(host, lifecycle.coordination());
    const native_devices::RestorationServices native = recovery::make_restoration_services();
    recovery::ReviewedRestorationProof proof(
        wall, [&coordination = lifecycle.coordination()](std::string_view source, std::string_view operation,
                                                         std::string_view current_inf,
                                                         std::optional<std::uint32_t> source_point) {
          return windows_services::protect_recovery_target(source, operation, current_inf, source_point, coordination);
        });
    recovery::ProtectedRestorationWork recovery(store, {.host = host,
                                                        .coordination = lifecycle.coordination(),
                                                        .change_gate = lifecycle.change_gate(),
                                                        .native = native,
                                                        .proof = proof});
    broker::RecoveryWorkerServices services{.host = host, .work = recovery};
    if (role == broker::kRecoveryBrokerSwitch) return broker::run_recovery_broker(value, services);
    return broker::run_restore_point_broker(value, services);
  }
  // The first source that has a step factory and declares exactly this role wins. Its step is made
  // only after the match, so the other sources' factories are not run.
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    if (!source.make_protected_install_step || source.install_worker_role != role) continue;
    const auto step = source.make_protected_install_step(pinned_package_sha256);
    return broker::run_protected_install_worker(*step, value, wall);
  }
  return fail(ErrorKind::unavailable, "This worker role is not known to this build.");
}

// The list is kept in a local so that the search result and the end it is compared with belong to
// the same vector.
bool is_protected_install_role(std::string_view role) {
  const std::vector<std::string_view> roles = protected_install_roles();
  return std::ranges::find(roles, role) != roles.end();
}

bool is_registration_step(std::string_view step) {
  return step == kVerifyInstallationStep || step == kRegisterCompanionStep || step == kUnregisterCompanionStep;
}

// Success gives the status as JSON text, while a failure passes on its error and writes no status.
Result<std::string> run_registration_step(std::string_view step) {
  auto status = registration_status(step);
  if (!status) return fail(status.error());
  return json::write(*status);
}

// Every step but the recover switch means install, so the caller must have settled that this is an
// upgrade step.
Result<std::string> run_upgrade_step(std::string_view step) {
  const auto mode =
      step == upgrade::kUpgradeRecoverSwitch ? upgrade::UpgradeMode::recover : upgrade::UpgradeMode::install;
  return upgrade::run_self_upgrade(mode, {.thumbprint = installation_thumbprint()});
}

}  // namespace quillet::app
