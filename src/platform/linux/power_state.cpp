#include "platform/power_state.h"

#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {

// The machine root keeps these readings; a root that cannot be read leaves all
// of them unknown.
PowerAndPresence read_power_and_presence() {
  PowerAndPresence readings;
  auto root = current_machine_root();
  if (!root) {
    return readings;
  }
  auto state = root->read_network();
  if (!state) {
    return readings;
  }
  readings.ac_line_status = state->ac_line_status;
  readings.idle_seconds = state->idle_seconds;
  readings.notification_state = state->notification_state;
  return readings;
}

}  // namespace quillet::platform
