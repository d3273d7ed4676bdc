/*
 * Passes the caller's envelope to the embedded restore-point script as a mutating lifecycle run
 * and returns that run's answer or error unchanged.
 */
#include "windows_services/manual_restore_point.h"

#include "windows_services/embedded_scripts.h"

namespace quillet::windows_services {

Result<std::string> run_manual_restore_point_worker(std::string_view envelope, OperationCoordination& coordination) {
  return run_lifecycle_script(
      DriverServiceCall{
          .script = manual_restore_point_script(), .request = envelope, .mutating = true, .clock = nullptr},
      coordination);
}

}  // namespace quillet::windows_services
