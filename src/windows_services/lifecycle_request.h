#pragma once

// Every Windows Update driver change, and the reading back of what one left,
// as one request to the embedded lifecycle script.

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "model/operations/lifecycle_messages.h"
#include "windows_services/driver_service.h"

namespace quillet::windows_services {

// The refusal of a new driver change while an installation that a source
// recorded itself is not settled; the application joins the sources' checks.
class DriverChangeGate {
 public:
  virtual ~DriverChangeGate() = default;
  virtual Result<void> check_driver_change() = 0;
};

struct LifecycleServices {
  OperationCoordination& coordination;
  DriverChangeGate& change_gate;
  // Measures the read-only time-out; the system's monotonic clock when not given.
  base::MonotonicClock* clock = nullptr;
};

// The request line as the script reads it: compact, with every key written.
std::string write_lifecycle_request(const model::LifecycleRequest& request);

// Checks the request, runs the lifecycle script (mutating for download and
// install) and holds its answer to the request.
Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request,
                                                       LifecycleServices& services);

// The stored final result of an earlier protected operation.
Result<model::LifecycleResponse> read_protected_operation_result(std::string_view operation_id,
                                                                 LifecycleServices& services);

}  // namespace quillet::windows_services
