/*
 * Takes a driver lifecycle request from validation through one run of the embedded script to an
 * answer read against that same request. The first step that fails returns its error and the later
 * ones do not run. Reading a stored result follows the same path with a fixed action.
 */
#include "windows_services/lifecycle_request.h"

#include <memory>

#include "engine/lifecycle_request_rules.h"
#include "json/record.h"
#include "model/scan/inventory.h"
#include "windows_services/embedded_scripts.h"

namespace quillet::windows_services {
namespace {

using model::LifecycleAction;

// An action left out here runs without the lease and is terminated once it passes the 300-second
// read-only bound. Download counts as mutating but skips the change gate, so its lease is first
// taken inside run_lifecycle_script.
bool is_mutating_action(LifecycleAction action) {
  return action == LifecycleAction::Download || action == LifecycleAction::Install;
}

}  // namespace

std::string write_lifecycle_request(const model::LifecycleRequest& request) { return json::write(request); }

Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request,
                                                       LifecycleServices& services) {
  if (auto checked = engine::validate_lifecycle_request(request); !checked) return std::unexpected(checked.error());
  // An install holds the lease before the gate is read, so that no other change
  // can start between the gate's answer and the install.
  std::shared_ptr<void> lease;
  if (request.action == LifecycleAction::Install) {
    // run_lifecycle_script asks for the lease again and joins this one, which works only because
    // both calls are on the same thread.
    auto acquired = services.coordination.acquire_system_mutation_lease();
    if (!acquired) return std::unexpected(acquired.error());
    lease = std::move(*acquired);
    if (auto gate = services.change_gate.check_driver_change(); !gate) return std::unexpected(gate.error());
  }
  // The call below holds only a view of this text, so the string must outlive it.
  const std::string line = write_lifecycle_request(request);
  auto output = run_lifecycle_script(DriverServiceCall{.script = lifecycle_script(),
                                                       .request = line,
                                                       .mutating = is_mutating_action(request.action),
                                                       .clock = services.clock},
                                     services.coordination);
  if (!output) return std::unexpected(output.error());
  return model::read_lifecycle_answer(request, model::strip_byte_order_marks(*output));
}

Result<model::LifecycleResponse> read_protected_operation_result(std::string_view operation_id,
                                                                 LifecycleServices& services) {
  return run_lifecycle_request(model::LifecycleRequest{.operation_id = std::string(operation_id),
                                                       .action = LifecycleAction::ReadResult,
                                                       .update_ids = {},
                                                       .accept_eula = false,
                                                       .expected_binding_hash = std::nullopt},
                               services);
}

}  // namespace quillet::windows_services
