#pragma once

// The steps every launcher of an elevated worker shares: the start through the
// elevation prompt with the launcher's own texts, and a wait for the worker
// that is bounded, so that a hung worker is ended instead of waited for.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "broker/broker_host.h"
#include "broker/launch_result.h"
#include "platform/elevation.h"

namespace quillet::broker {

struct ElevationTexts {
  std::string_view cancelled;
  // Followed by the Windows error in decimal and ").".
  std::string_view start_failed_prefix;
  std::string_view no_handle;
};

// Starts the installed executable elevated with the role's switch and its one
// value, in the system folder. Before Windows accepted the start nothing ran.
[[nodiscard]] LaunchResult<platform::ProcessHandle> start_elevated_worker(const std::filesystem::path& executable,
                                                                          std::string_view role, std::string argument,
                                                                          const ElevationTexts& texts);

struct WorkerLaunchTexts {
  // Replaces the failure to find the running executable when given.
  std::optional<std::string_view> cannot_locate{};
  // Put before the publisher check's failure.
  std::string_view publisher_prefix;
  ElevationTexts elevation;
};

// A worker started from this program's protected, signed installation, which
// stays held until the launcher has read the worker's result.
struct InstalledWorker {
  platform::ProcessHandle process;
  HeldInstallation installation;
  std::shared_ptr<const void> publisher;
};

// Finds the running executable, proves its installation protected and its
// signature the maker's, and starts it elevated with the role and its value.
[[nodiscard]] LaunchResult<InstalledWorker> launch_installed_worker(BrokerHost& host, std::string_view role,
                                                                    std::string argument,
                                                                    const WorkerLaunchTexts& texts);

enum class WorkerEnd { Exited, Stopped };

// Waits in slices until the worker has ended; one still running after `limit`
// is ended and answers Stopped. A wait that fails ends the worker too.
Result<WorkerEnd> wait_for_worker(platform::ProcessHandle& worker, BrokerHost& host, std::chrono::nanoseconds limit);

}  // namespace quillet::broker
