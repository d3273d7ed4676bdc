/*
 * Forwards each lifecycle request to the driver service's function of the same name, adding the
 * held services.
 */
#include "engine/driver_service_lifecycle.h"

namespace quillet::engine {

Result<model::LifecycleResponse> DriverServiceLifecycleRunner::run_lifecycle_request(
    const model::LifecycleRequest& request) {
  return windows_services::run_lifecycle_request(request, services_);
}

}  // namespace quillet::engine
