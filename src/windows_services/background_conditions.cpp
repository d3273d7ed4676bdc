/*
 * Gathers the readings that decide whether a due background scan may start, and picks the text to
 * show when it may not. read_background_conditions takes power, idle time and notification state
 * from the platform and the network answer from a script. A failed script or unreadable output
 * fails the whole reading, whereas a platform value that is missing stays unknown.
 * background_wait_reason then tests the conditions in a fixed order and returns the text of the
 * first that applies.
 */
#include "windows_services/background_conditions.h"

#include "json/record.h"
#include "model/scan/inventory.h"
#include "platform/power_state.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {

const json::RecordTable<Network> Network::json_table{"Network", json::Strict, json::field("metered", &Network::metered),
                                                     json::field("networkAvailable", &Network::network_available)};

namespace {

inline constexpr std::uint32_t kAcLineOffline = 0;
inline constexpr std::uint32_t kAcLineOnline = 1;

}  // namespace

std::optional<bool> notification_state_busy(std::optional<std::uint32_t> state) {
  // A missing state becomes 0, which no case lists, so it falls through to unknown.
  switch (state.value_or(0)) {
    case 1:  // QUNS_NOT_PRESENT
    case 5:  // QUNS_ACCEPTS_NOTIFICATIONS
      return false;
    case 2:  // QUNS_BUSY
    case 3:  // QUNS_RUNNING_D3D_FULL_SCREEN
    case 4:  // QUNS_PRESENTATION_MODE
    case 6:  // QUNS_QUIET_TIME
      return true;
    default: return std::nullopt;
  }
}

Result<Network> read_network_observation(std::string_view output) {
  auto network = json::read<Network>(model::strip_byte_order_marks(output));
  if (!network) {
    return fail("Windows returned an invalid network-cost observation");
  }
  return network;
}

Result<BackgroundConditions> read_background_conditions() {
  BackgroundConditions conditions;
  const platform::PowerAndPresence readings = platform::read_power_and_presence();
  // Other values, such as the 255 Windows uses for an unknown status, leave on_battery unset.
  if (readings.ac_line_status == kAcLineOffline || readings.ac_line_status == kAcLineOnline) {
    conditions.on_battery = readings.ac_line_status == kAcLineOffline;
  }
  conditions.idle_seconds = readings.idle_seconds;
  conditions.busy = notification_state_busy(readings.notification_state);
  auto output = run_windows_query(QueryCall{
      .script = network_cost_script(), .request = std::nullopt, .timeout = kNetworkCostTimeout, .cancel = nullptr});
  if (!output) {
    return std::unexpected(output.error());
  }
  auto network = read_network_observation(*output);
  if (!network) {
    return std::unexpected(network.error());
  }
  conditions.metered = network->metered;
  conditions.network_available = network->network_available;
  return conditions;
}

std::optional<std::string_view> background_wait_reason(const model::Preferences& preferences,
                                                       const BackgroundConditions& conditions) {
  // No preference waives this test, and an unknown network holds the run back like a missing one.
  if (conditions.network_available != true) {
    return "Waiting for a confirmed network connection. You can still start a manual scan.";
  }
  if (!preferences.allow_metered && conditions.metered != false) {
    return "Waiting for an unmetered connection, or a successful connection-cost check.";
  }
  if (!preferences.allow_on_battery && conditions.on_battery != false) {
    return "Waiting for AC power, or a successful power-status check.";
  }
  // Widened before multiplying so that the product is computed in 64 bits. For 10 minutes it is
  // 600: 599 idle seconds still wait and 600 pass.
  const std::uint64_t idle_needed = std::uint64_t{preferences.idle_minutes} * 60;
  // Zero minutes switches the idle condition off, even when the idle time is unknown.
  if (preferences.idle_minutes != 0 && (!conditions.idle_seconds || *conditions.idle_seconds < idle_needed)) {
    return "Waiting until this PC has been idle for the selected duration.";
  }
  if (preferences.pause_fullscreen && conditions.busy != false) {
    return "Waiting for fullscreen or presentation activity to end.";
  }
  return std::nullopt;
}

}  // namespace quillet::windows_services
