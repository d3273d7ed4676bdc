#include "app/broker_roles.h"

#include <memory>
#include <optional>

#include "broker/broker_handoff.h"
#include "broker/installation_trust.h"
#include "broker/installation_verification.h"
#include "broker/machine_registration.h"
#include "broker/native_install_workers.h"
#include "broker/operation_lease.h"
#include "broker/recovery_workers.h"
#include "broker/registered_sibling.h"
#include "json/record.h"
#include "trust/publisher.h"
#include "windows_services/lifecycle_request.h"
#include "windows_services/protected_store.h"

namespace quillet::app {
namespace {

constexpr std::string_view kBrokerRole = "--broker";
constexpr std::string_view kMsiInstallRole = "--msi-install-broker";
constexpr std::string_view kAmdInstallRole = "--amd-install-broker";
constexpr std::string_view kVerifyInstallationStep = "--verify-installation";
constexpr std::string_view kRegisterCompanionStep = "--register-companion";
constexpr std::string_view kUnregisterCompanionStep = "--unregister-companion";

Result<broker::BrokerStatus> registration_status(std::string_view step) {
  if (step == kRegisterCompanionStep) return broker::register_companion();
  if (step == kUnregisterCompanionStep) return broker::unregister_companion();
  auto verified = broker::verify_running_installation();
  if (!verified) return fail(verified.error());
  return broker::make_installation_status(verified->path, "verified", broker::kVerifiedInstallationMessage);
}

}  // namespace

Result<void> run_worker_role(std::string_view role, std::string_view value) {
  broker::ProtectedInstallationTrust installation{std::string(trust::kMakerThumbprint)};
  base::SystemWallClock wall;
  base::SystemMonotonicClock monotonic;
  base::ThreadSleeper sleeper;
  broker::BrokerHost host{
      .installation = installation, .wall_clock = wall, .monotonic_clock = monotonic, .sleeper = sleeper};
  if (role == kBrokerRole) {
    broker::RegisteredSibling sibling{std::string(trust::kMakerThumbprint)};
    broker::LeaseCoordination coordination(sibling);
    windows_services::ProtectedMsiLanGate msi_lan_gate;
    windows_services::DriverServiceLifecycleRunner lifecycle(
        windows_services::LifecycleServices{.coordination = coordination, .msi_lan_gate = msi_lan_gate});
    broker::DownloadWorkerServices services{.host = host, .coordination = coordination, .lifecycle = lifecycle};
    return broker::run_broker_handoff(value, services);
  }
  broker::UnavailableRecoveryWork recovery;
  broker::RecoveryWorkerServices recovery_services{.host = host, .work = recovery};
  if (role == broker::kRecoveryBrokerSwitch) return broker::run_recovery_broker(value, recovery_services);
  if (role == broker::kRestorePointBrokerSwitch) return broker::run_restore_point_broker(value, recovery_services);
  // No package digest is pinned in this build, so every request is refused by
  // its own check before the refusal of native installation.
  const broker::NativeInstallPins pins{};
  if (role == kMsiInstallRole) return broker::run_msi_install_broker(value, wall, pins);
  if (role == kAmdInstallRole) return broker::run_amd_install_broker(value, wall, pins);
  return fail(ErrorKind::unavailable, "This worker role is not known to this build.");
}

bool is_registration_step(std::string_view step) {
  return step == kVerifyInstallationStep || step == kRegisterCompanionStep || step == kUnregisterCompanionStep;
}

Result<std::string> run_registration_step(std::string_view step) {
  auto status = registration_status(step);
  if (!status) return fail(status.error());
  return json::write(*status);
}

}  // namespace quillet::app
