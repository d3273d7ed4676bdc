#include "broker/protected_install_step.h"

namespace quillet::broker {

Result<void> run_protected_install_worker(const ProtectedInstallStep& step, std::string_view argument,
                                          base::WallClock& clock) {
  if (auto checked = step.check_request(argument, clock.now_unix_seconds()); !checked) return checked;
  return std::unexpected(step.refusal());
}

LaunchFailure request_protected_install(const ProtectedInstallStep& step, const Result<std::string>& argument,
                                        base::WallClock& clock) {
  if (!argument) return LaunchFailure{.error = argument.error(), .launched = false};
  // The argument is read back exactly as the worker would read it, so the
  // refusal is only ever given for a request that the worker would accept.
  if (auto checked = step.check_request(*argument, clock.now_unix_seconds()); !checked) {
    return LaunchFailure{.error = checked.error(), .launched = false};
  }
  return LaunchFailure{.error = step.refusal(), .launched = false};
}

}  // namespace quillet::broker
