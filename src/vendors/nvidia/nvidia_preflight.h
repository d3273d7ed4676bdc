#pragma once

// The installation preflight of one reviewed NVIDIA install profile: a strictly
// read-only look at the machine for the profile's GPU (the application's own
// installation and signature, the display census and current driver, the
// protected histories, the Windows Update restart state and a fresh inventory),
// bound into one verdict of twenty-four checks. An observation that fails is
// evidence too: its checks read unknown and the verdict is still given. Nothing
// is installed, exported or created, and the verdict authorises nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "model/catalog/download_receipt.h"
#include "model/operations/restoration_records.h"
#include "model/scan/inventory.h"
#include "model/scan/restart_status.h"
#include "vendors/common/source_services.h"
#include "vendors/nvidia/install_evidence.h"
#include "vendors/nvidia/nvidia_profile_records.h"

namespace quillet::vendors::nvidia {

inline constexpr std::string_view kPreflightCancelledText = "NVIDIA preflight cancelled";
inline constexpr std::string_view kUnboundedProfileText = "NVIDIA preflight requires a bounded backend profile";
inline constexpr std::string_view kCannotBindTargetText = "Cannot bind NVIDIA preflight target";

inline constexpr std::size_t kMaxPreflightBlockers = 4'096;
inline constexpr std::size_t kMaxPreflightEffects = 16'384;
inline constexpr std::size_t kMaxInventoryDevices = 20'000;
// A protected history listing more operations than this is not believed.
inline constexpr std::size_t kMaxHistoryOperations = 4'096;
// An observation is fresh for less than this many seconds.
inline constexpr std::uint64_t kFreshObservationSeconds = 60;
inline constexpr std::uint32_t kPreflightRequestSchema = 1;

// What the preflight observed, each observation or why it could not be made.
struct PreflightEvidence {
  Result<NativeEvidence> native = fail("No NVIDIA native observation was made.");
  Result<model::RestartStatus> windows_update = fail("No Windows Update restart observation was made.");
  Result<model::Inventory> inventory = fail("No device inventory was collected.");
  AppEvidence app{};
  std::optional<std::string> publisher_error{};
  std::optional<std::string> location_error{};
  Result<model::PendingOperations> msi = fail("The protected Micro-Star LAN history was not read.");
  Result<model::PendingOperations> recovery = fail("The protected restoration history was not read.");
};

// The verdict of one profile over what was observed, judged at `now`.
Result<NvidiaInstallProfile> bind_nvidia_install_evidence(const InfInstallProfile& profile,
                                                          const PreflightEvidence& evidence, std::uint64_t now,
                                                          std::string_view pinned_thumbprint);

// The machine facts the preflight reads, each read-only, and this source's own preflight script.
class NvidiaPreflightServices : public MachineObservations {
 public:
  // The embedded preflight script's printed output for the request, within 60 seconds.
  virtual Result<std::string> run_preflight_script(std::string_view request_json) = 0;
};

// The compact request the preflight script reads: {"deviceId":...,"schema":1}.
std::string preflight_request(std::string_view device_id);

inline constexpr std::chrono::seconds kNvidiaPreflightTimeout{60};
inline constexpr std::string_view kNvidiaPreflightRequestTooLongText = "NVIDIA preflight request exceeds its bound.";

struct NvidiaPreflightCall {
  std::string_view request_json;
  // Owned by the caller and only read here.
  const std::atomic<bool>* cancel = nullptr;
  // Measures the time-out; the system's monotonic clock when not given.
  base::MonotonicClock* clock = nullptr;
};

// One NVIDIA display adapter's evidence from the embedded preflight script through the query
// runner: the answer text, unread, or one sentence.
Result<std::string> run_nvidia_preflight(const NvidiaPreflightCall& call);

// One preflight run for `profile`, observing in a fixed order and testing
// `cancel` between the observations.
Result<NvidiaInstallProfile> run_nvidia_install_preflight(const InfInstallProfile& profile,
                                                          NvidiaPreflightServices& services, base::WallClock& clock,
                                                          const std::atomic<bool>& cancel);

// The preflight over the application's observations of this PC and the embedded script, which
// must outlive it.
class MachineNvidiaPreflight final : public NvidiaPreflightServices {
 public:
  explicit MachineNvidiaPreflight(MachineObservations& machine) : machine_(machine) {}

  Result<std::filesystem::path> running_executable() override { return machine_.running_executable(); }
  Result<void> require_protected_installation(const std::filesystem::path& executable) override {
    return machine_.require_protected_installation(executable);
  }
  Result<model::PublisherIdentity> verify_publisher(const std::filesystem::path& executable) override {
    return machine_.verify_publisher(executable);
  }
  std::string pinned_thumbprint() override { return machine_.pinned_thumbprint(); }
  std::span<recovery::RestartCheck* const> restart_checks() override { return machine_.restart_checks(); }
  Result<model::PendingOperations> census_protected_operations() override {
    return machine_.census_protected_operations();
  }
  Result<model::RestartStatus> observe_windows_update_restart() override {
    return machine_.observe_windows_update_restart();
  }
  Result<model::Inventory> collect_device_inventory() override { return machine_.collect_device_inventory(); }
  // The script's own time-out bounds the run; the preflight tests its cancel flag after it.
  Result<std::string> run_preflight_script(std::string_view request_json) override {
    return run_nvidia_preflight(NvidiaPreflightCall{.request_json = request_json});
  }

 private:
  MachineObservations& machine_;
};

}  // namespace quillet::vendors::nvidia
