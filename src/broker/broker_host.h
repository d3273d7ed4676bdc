#pragma once

// What the launchers of elevated workers and the workers themselves run with:
// the checks of the installation they run from, the clocks, and the bounds of
// every wait, which tests shorten.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace quillet::broker {

inline constexpr std::string_view kProtectedInstallationRequiredPrefix =
    "A protected installation under native Program Files is required for this action. ";
inline constexpr std::string_view kNoWorkingDirectoryText = "Cannot resolve a protected working directory.";

// An executable proved to lie in a protected installation, kept locked while
// `hold` lives; `executable` is its resolved path.
struct HeldInstallation {
  std::filesystem::path executable;
  std::shared_ptr<const void> hold;
};

// The installation and publisher checks of the program the workers come from.
class InstallationTrust {
 public:
  virtual ~InstallationTrust() = default;
  virtual Result<std::filesystem::path> current_executable() = 0;
  // The executable lies where ordinary users cannot change it.
  virtual Result<HeldInstallation> require_protected_installation(const std::filesystem::path& executable) = 0;
  // The running program's own installation and signature, held until dropped.
  virtual Result<std::shared_ptr<const void>> verify_own_installation() = 0;
  // Signed by the pinned publisher with a time stamp, held until dropped.
  virtual Result<std::shared_ptr<const void>> verify_publisher(const std::filesystem::path& executable) = 0;
};

struct BrokerTimings {
  // How often a non-blocking pipe is looked at again.
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(10);
  // The slices in which a launcher waits for its worker to end.
  std::chrono::milliseconds wait_slice{500};
  // The launcher hands a grant over within this, and the worker waits no
  // longer for one after its first attempt to connect.
  std::chrono::nanoseconds handoff_limit = std::chrono::seconds(90);
  // The worker looks for the application's pipe no longer than this.
  std::chrono::nanoseconds connect_limit = std::chrono::seconds(15);
  // A worker that took no grant gives up within the handoff limit; one still
  // running after this is ended.
  std::chrono::nanoseconds ungranted_worker_limit = std::chrono::seconds(120);
  // A worker still running after this is taken for hung and ended: the
  // longest driver download, installation, restoration or restore point
  // ends well within it.
  std::chrono::nanoseconds worker_run_limit = std::chrono::hours(4);
};

struct BrokerHost {
  InstallationTrust& installation;
  base::WallClock& wall_clock;
  base::MonotonicClock& monotonic_clock;
  base::Sleeper& sleeper;
  BrokerTimings timings{};
};

}  // namespace quillet::broker
