#pragma once

// The PC's context that a due background scan waits on: network, connection
// cost, power, idle time and fullscreen activity, each yes, no or unknown.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/scan/schedule.h"

namespace quillet::windows_services {

inline constexpr std::chrono::seconds kNetworkCostTimeout{15};

// One reading; nullopt is unknown.
struct BackgroundConditions {
  std::optional<std::uint64_t> idle_seconds{};
  std::optional<bool> on_battery{};
  std::optional<bool> metered{};
  std::optional<bool> network_available{};
  std::optional<bool> busy{};
};

// The network-cost script's answer; null or a missing key is unknown.
struct Network {
  std::optional<bool> metered{};
  std::optional<bool> network_available{};

  static const json::RecordTable<Network> json_table;
};

Result<BackgroundConditions> read_background_conditions();

// What SHQueryUserNotificationState's answer means for a background run.
std::optional<bool> notification_state_busy(std::optional<std::uint32_t> state);

// Reads the network-cost script's output.
Result<Network> read_network_observation(std::string_view output);

// The waiting text of the first condition that holds the run back, or nullopt
// when it may start. Unknown counts against the run wherever a preference
// makes the condition matter.
std::optional<std::string_view> background_wait_reason(const model::Preferences& preferences,
                                                       const BackgroundConditions& conditions);

}  // namespace quillet::windows_services
