#include "windows_services/preflight_evidence.h"

#include "windows_services/embedded_scripts.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {

Result<std::string> run_msi_install_preflight(std::string_view request_json, OperationCoordination& coordination) {
  if (request_json.size() > kMaxPreflightRequestBytes) {
    return fail(ErrorKind::invalid, std::string(kMsiPreflightRequestTooLongText));
  }
  return run_lifecycle_script(
      DriverServiceCall{
          .script = msi_install_preflight_script(), .request = request_json, .mutating = false, .clock = nullptr},
      coordination);
}

Result<std::string> run_nvidia_preflight(const NvidiaPreflightCall& call) {
  if (call.request_json.size() > kMaxPreflightRequestBytes) {
    return fail(ErrorKind::invalid, std::string(kNvidiaPreflightRequestTooLongText));
  }
  return run_windows_query(QueryCall{.script = nvidia_preflight_script(),
                                     .request = call.request_json,
                                     .timeout = kNvidiaPreflightTimeout,
                                     .cancel = call.cancel,
                                     .clock = call.clock});
}

}  // namespace quillet::windows_services
