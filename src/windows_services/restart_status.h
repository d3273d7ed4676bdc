#pragma once

// Whether Windows Update needs a restart, and the one way this application asks
// for one: an ordinary planned restart that never forces applications to close.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "model/scan/restart_status.h"

namespace quillet::windows_services {

inline constexpr std::chrono::seconds kRestartStatusTimeout{30};
// How long an observation may back a restart request.
inline constexpr std::uint64_t kRestartObservationFreshSeconds = 60;

inline constexpr std::string_view kInstallerBusyMessage =
    "Windows Update reports an installation in progress. Wait for it to finish before restarting.";
inline constexpr std::string_view kNoRestartMessage =
    "Windows Update reports no current restart requirement. Other Windows components may have separate restart "
    "requirements.";
inline constexpr std::string_view kRestartRequiredMessage =
    "Windows Update reports that a restart is required. Save your work and restart when ready; this does not "
    "identify which application caused it.";

using model::RestartStatus;

Result<RestartStatus> observe_windows_update_restart(base::WallClock& clock);
RestartStatus unchecked_restart_observation(std::string message, std::uint64_t checked_at);
Result<void> require_fresh_restart_requirement(const RestartStatus& status, std::uint64_t now);
Result<void> request_windows_restart();

}  // namespace quillet::windows_services
