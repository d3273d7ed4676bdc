#pragma once

// One manual restore point that the user reviewed and confirmed, created by the
// elevated restore-point worker in two phases: setup records the reviewed
// request in the protected store, create consumes that record once.

#include <string>
#include <string_view>

#include "base/result.h"
#include "windows_services/driver_service.h"

namespace quillet::windows_services {

// Runs the manual restore-point script under the operation lease with one
// phase envelope ({"phase": …, "request": {…}}) and answers its output bytes:
// {"prepared":true} after setup, the outcome record after create. The script
// hides its reasons behind one fixed sentence, which arrives in the runner's
// exit-code text.
Result<std::string> run_manual_restore_point_worker(std::string_view envelope, OperationCoordination& coordination);

}  // namespace quillet::windows_services
