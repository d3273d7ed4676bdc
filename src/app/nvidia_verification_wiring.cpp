#include "app/nvidia_verification_wiring.h"

#include <utility>

#include "trust/publisher.h"
#include "vendors/amd/amd_base_display.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/nvidia/nvidia_package_members.h"
#include "windows_services/device_inventory.h"

namespace quillet::app {

Result<std::filesystem::path> MachineNvidiaPreflight::running_executable() {
  return installation_.current_executable();
}

Result<void> MachineNvidiaPreflight::require_protected_installation(const std::filesystem::path& executable) {
  // Only the outcome is evidence: nothing is run from the installation, so it need not stay held.
  auto held = installation_.require_protected_installation(executable);
  if (!held) return fail(held.error());
  return {};
}

Result<model::PublisherIdentity> MachineNvidiaPreflight::verify_publisher(const std::filesystem::path& executable) {
  auto verified = trust::verify_publisher(executable, pinned_thumbprint_, {}, true);
  if (!verified) return fail(verified.error());
  return verified->identity();
}

Result<std::string> MachineNvidiaPreflight::run_preflight_script(std::string_view request_json) {
  // The script's own time-out bounds the run; the preflight tests its cancel flag after it.
  return vendors::nvidia::run_nvidia_preflight(vendors::nvidia::NvidiaPreflightCall{.request_json = request_json});
}

Result<model::PendingOperations> MachineNvidiaPreflight::census_protected_operations() {
  return restart_.census_protected_operations();
}

Result<model::RestartStatus> MachineNvidiaPreflight::observe_windows_update_restart() {
  return restart_.observe_windows_update_restart();
}

Result<model::Inventory> MachineNvidiaPreflight::collect_device_inventory() {
  return windows_services::collect_device_inventory(nullptr);
}

NvidiaVerificationWiring::NvidiaVerificationWiring(std::string_view pinned_package_sha256)
    : installation_(installation_thumbprint()),
      restart_checks_(boundary_, pinned_package_sha256),
      restart_(wall_, observer_, restart_checks_.checks()),
      preflight_(installation_, restart_, installation_thumbprint()),
      steps_(vendors::nvidia::nvidia_verification_steps(monotonic_, preflight_, wall_)),
      context_{.steps = steps_, .monotonic = monotonic_, .clock = wall_} {
  // AMD's graphics packages are read like NVIDIA's, and their base-display
  // check reports the member reader's refusals in NVIDIA's metadata words.
  steps_.add_other_checks = [this](downloads::PackageInspections& inspections, const std::atomic<bool>& cancel) {
    inspections.add_content_check(
        vendors::amd::kAmdPackageManufacturer,
        vendors::amd::amd_base_display_check(vendors::nvidia::kMemberReadingTexts, cancel, monotonic_));
  };
}

}  // namespace quillet::app
