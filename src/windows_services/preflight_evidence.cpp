/*
 * Runs a preflight script through either the driver service or the query runner. Both paths apply
 * the same request limit before a runner is called and return the runner's result unchanged.
 */
#include "windows_services/preflight_evidence.h"

#include "windows_services/windows_query.h"

namespace quillet::windows_services {

Result<std::string> run_service_preflight(const PreflightScript& preflight, std::string_view request_json,
                                          OperationCoordination& coordination) {
  // The limit counts bytes, not characters, and a request of exactly 4,096 bytes passes.
  if (request_json.size() > kMaxPreflightRequestBytes) {
    return fail(ErrorKind::invalid, preflight.request_too_long_text);
  }
  return run_lifecycle_script(
      DriverServiceCall{.script = preflight.script, .request = request_json, .mutating = false, .clock = nullptr},
      coordination);
}

Result<std::string> run_query_preflight(const PreflightScript& preflight, const QueryPreflightCall& call) {
  if (call.request_json.size() > kMaxPreflightRequestBytes) {
    return fail(ErrorKind::invalid, preflight.request_too_long_text);
  }
  // The cancel flag and the clock are handed on as given, null included.
  return run_windows_query(QueryCall{.script = preflight.script,
                                     .request = call.request_json,
                                     .timeout = call.timeout,
                                     .cancel = call.cancel,
                                     .clock = call.clock});
}

}  // namespace quillet::windows_services
