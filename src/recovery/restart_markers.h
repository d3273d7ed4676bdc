#pragma once

// The check made before a restoration is reviewed, protected or installed:
// Windows Update needs no restart, its installer is idle, and no registry
// marker shows a pending restart. A marker that cannot be read refuses as
// surely as one that is set.

#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace quillet::recovery {

inline constexpr std::string_view kComponentServicingKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending";
inline constexpr std::string_view kWindowsUpdateRebootKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
inline constexpr std::string_view kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr std::string_view kPendingFileRenamesValue = "PendingFileRenameOperations";
// A multi-string value shorter than this holds no rename: at most its terminators.
inline constexpr std::uint32_t kMinPendingRenameBytes = 5;

inline constexpr std::string_view kUpdatesPendingText =
    "Finish pending Windows updates and restart Windows before reviewing or restoring a driver.";
inline constexpr std::string_view kServicingPendingText =
    "Windows servicing has a pending restart. Restart before restoring a driver.";
inline constexpr std::string_view kServicingUnknownText = "Windows servicing restart state could not be verified.";
inline constexpr std::string_view kFileRenamesText =
    "Pending Windows file operations require a restart, or their state could not be verified.";

Result<void> require_no_pending_restart(base::WallClock& clock);

}  // namespace quillet::recovery
