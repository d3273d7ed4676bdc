#pragma once

// The readings of power and presence that decide whether background work may run.

#include <cstdint>
#include <optional>

namespace quillet::platform {

// Each reading is absent when its call fails.
struct PowerAndPresence {
  // GetSystemPowerStatus ACLineStatus: 0 offline, 1 online, 255 unknown.
  std::optional<std::uint32_t> ac_line_status;
  // Seconds since the last user input (GetLastInputInfo).
  std::optional<std::uint32_t> idle_seconds;
  // SHQueryUserNotificationState.
  std::optional<std::uint32_t> notification_state;
};

PowerAndPresence read_power_and_presence();

}  // namespace quillet::platform
