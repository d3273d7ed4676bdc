/*
 * Lets code written against LifecycleRunner reach the driver service: the adapter receives the
 * services once and uses them for each request.
 */
#pragma once

// The engine's lifecycle runner over the driver service's lifecycle script.

#include "base/result.h"
#include "engine/protected_operation_services.h"
#include "model/operations/lifecycle_messages.h"
#include "windows_services/lifecycle_request.h"

namespace quillet::engine {

class DriverServiceLifecycleRunner final : public LifecycleRunner {
 public:
  explicit DriverServiceLifecycleRunner(windows_services::LifecycleServices services) : services_(services) {}
  Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request) override;

 private:
  // No member replaces this after construction, so every request runs over the same services.
  windows_services::LifecycleServices services_;
};

}  // namespace quillet::engine
