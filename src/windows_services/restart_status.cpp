/*
 * Turns a Windows Update query into a RestartStatus, decides whether such a status may still back
 * a restart, and sends the restart request. The functions share no state: the caller keeps the
 * status and passes it to the freshness check. The request function does not repeat that check, so
 * callers must make it first.
 */
#include "windows_services/restart_status.h"

#include "model/operations/restore_point_records.h"
#include "model/scan/inventory.h"
#include "platform/restart_request.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {
namespace {

// ExitWindowsEx's flags and reason as Windows defines them: EWX_REBOOT, and
// SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_MAINTENANCE.
inline constexpr unsigned kExitWindowsReboot = 0x00000002;
inline constexpr unsigned kPlannedMaintenanceReason = 0x80000000u | 0x00040000u | 0x00000001u;

}  // namespace

Result<RestartStatus> observe_windows_update_restart(base::WallClock& clock) {
  auto output = run_windows_query(QueryCall{
      .script = restart_status_script(), .request = std::nullopt, .timeout = kRestartStatusTimeout, .cancel = nullptr});
  if (!output) {
    return std::unexpected(output.error());
  }
  auto observation = model::read_restart_observation(model::strip_byte_order_marks(*output));
  if (!observation) {
    return std::unexpected(observation.error());
  }
  // Either flag is enough, so a restart needed only before the next installation also counts as
  // required.
  const bool required = observation->required || observation->required_before_installation;
  RestartStatus status;
  status.state = required ? model::RestartState::Required : model::RestartState::NotRequired;
  status.checked_at = clock.now_unix_seconds();
  // A busy installer takes precedence in the message even when a restart is required, while the
  // state above still says Required.
  status.message = observation->installer_busy ? kInstallerBusyMessage
                   : required                  ? kRestartRequiredMessage
                                               : kNoRestartMessage;
  status.scope = model::RestartScope::WindowsUpdate;
  status.installer_busy = observation->installer_busy;
  return status;
}

// Builds a status for when no observation was made. Its Unknown state is enough for
// require_fresh_restart_requirement to refuse it.
RestartStatus unchecked_restart_observation(std::string message, std::uint64_t checked_at) {
  RestartStatus status;
  status.state = model::RestartState::Unknown;
  status.checked_at = checked_at;
  status.message = std::move(message);
  status.scope = model::RestartScope::WindowsUpdate;
  return status;
}

Result<void> require_fresh_restart_requirement(const RestartStatus& status, std::uint64_t now) {
  // The order matters: a time later than now is rejected before the unsigned subtraction, which
  // would otherwise wrap to a huge age. With checked_at 1000, a now of 1059 is fresh, 1060 is too
  // old and 999 is refused.
  const bool fresh = status.checked_at.has_value() && *status.checked_at <= now &&
                     now - *status.checked_at < kRestartObservationFreshSeconds;
  if (status.state != model::RestartState::Required || status.installer_busy != false || !fresh) {
    return fail(
        "A current Windows Update restart requirement and an idle update installer must be confirmed before "
        "requesting restart.");
  }
  return {};
}

Result<void> request_windows_restart() {
  // The flags passed hold EWX_REBOOT without a force flag, in keeping with the refusal text below.
  auto requested = platform::request_restart(kExitWindowsReboot, kPlannedMaintenanceReason);
  if (requested) {
    return {};
  }
  const std::string code = std::to_string(requested.error().code);
  switch (requested.error().refusal) {
    // Leaves the switch for the general refusal at the end, which carries no Windows code.
    case platform::RestartRefusal::PrivilegeUnavailable: break;
    case platform::RestartRefusal::PrivilegeNotHeld:
      return fail("Your current Windows token cannot request restart (Windows " + code +
                  "). Use Windows restart controls; no elevation or policy change was attempted.");
    case platform::RestartRefusal::NotAccepted:
      return fail("Windows did not accept the restart request (Windows " + code +
                  "). No forced shutdown was attempted.");
  }
  return fail("Windows denied access to the current shutdown privilege.");
}

}  // namespace quillet::windows_services
