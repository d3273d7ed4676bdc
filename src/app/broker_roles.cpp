#include "app/broker_roles.h"

#include <memory>
#include <optional>

#include "broker/broker_handoff.h"
#include "broker/native_install_workers.h"
#include "broker/operation_lease.h"
#include "broker/recovery_workers.h"
#include "platform/console.h"
#include "trust/publisher.h"

namespace quillet::app {
namespace {

constexpr std::string_view kBrokerRole = "--broker";
constexpr std::string_view kMsiInstallRole = "--msi-install-broker";
constexpr std::string_view kAmdInstallRole = "--amd-install-broker";
constexpr std::string_view kInstallationUnavailableText =
    "The protected installation check is not available in this build.";
constexpr std::string_view kSiblingUnavailableText =
    "The companion registration cannot be read in this build.";

// Until the protected installation check is built, no installation passes it,
// so no worker acts; the publisher check is the real one.
class ProductionInstallationTrust final : public broker::InstallationTrust {
 public:
  Result<std::filesystem::path> current_executable() override { return platform::current_executable(); }
  Result<broker::HeldInstallation> require_protected_installation(const std::filesystem::path&) override {
    return fail(ErrorKind::unavailable, kInstallationUnavailableText);
  }
  Result<std::shared_ptr<const void>> verify_own_installation() override {
    return fail(ErrorKind::unavailable, kInstallationUnavailableText);
  }
  Result<std::shared_ptr<const void>> verify_publisher(const std::filesystem::path& executable) override {
    auto verified = trust::verify_publisher(executable, std::string(trust::kMakerThumbprint), {}, true);
    if (!verified) return fail(verified.error());
    return std::shared_ptr<const void>(std::make_shared<trust::VerifiedFile>(std::move(*verified)));
  }
};

class UnreadableSibling final : public broker::SiblingInstallation {
 public:
  Result<std::optional<std::filesystem::path>> registered_sibling() override {
    return fail(ErrorKind::unavailable, kSiblingUnavailableText);
  }
  Result<std::shared_ptr<const void>> assert_protected_installation(const std::filesystem::path&) override {
    return fail(ErrorKind::unavailable, kSiblingUnavailableText);
  }
  Result<std::unique_ptr<broker::ImageReader>> open_executable(const std::filesystem::path&) override {
    return fail(ErrorKind::unavailable, kSiblingUnavailableText);
  }
};

}  // namespace

Result<void> run_worker_role(std::string_view role, std::string_view value) {
  ProductionInstallationTrust installation;
  base::SystemWallClock wall;
  base::SystemMonotonicClock monotonic;
  base::ThreadSleeper sleeper;
  broker::BrokerHost host{
      .installation = installation, .wall_clock = wall, .monotonic_clock = monotonic, .sleeper = sleeper};
  if (role == kBrokerRole) {
    UnreadableSibling sibling;
    broker::LeaseCoordination coordination(sibling);
    engine::UnavailableLifecycleRunner lifecycle;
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

}  // namespace quillet::app
