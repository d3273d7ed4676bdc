/*
 * Turns a planned restoration into one protected script run and the script's answer into a
 * ProtectionResult. The identities and the INF name are checked first, then packed into a JSON
 * request that runs through the caller's OperationCoordination. Each step returns early on
 * failure, so the script does not start with a value that failed its check.
 */
#include "windows_services/recovery_protection.h"

#include <string>

#include "base/uuid.h"
#include "json/record.h"
#include "model/scan/inventory.h"
#include "native_devices/recorded_device.h"
#include "windows_services/embedded_scripts.h"

namespace quillet::windows_services {
namespace {

struct ProtectionRequest {
  std::string source_operation_id{};
  std::string operation_id{};
  std::string current_inf{};
  std::optional<std::uint32_t> source_restore_point_id{};

  static const json::RecordTable<ProtectionRequest> json_table;
};

// The quoted names are what the request carries, so a C++ member can be renamed freely while a key
// here cannot change without the script that reads it.
const json::RecordTable<ProtectionRequest> ProtectionRequest::json_table{
    "ProtectionRequest",
    json::Strict,
    json::field("sourceOperationId", &ProtectionRequest::source_operation_id),
    json::field("operationId", &ProtectionRequest::operation_id),
    json::field("currentInf", &ProtectionRequest::current_inf),
    json::field("sourceRestorePointId", &ProtectionRequest::source_restore_point_id)};

}  // namespace

Result<model::ProtectionResult> protect_recovery_target(std::string_view source_operation_id,
                                                        std::string_view operation_id, std::string_view current_inf,
                                                        std::optional<std::uint32_t> source_restore_point_id,
                                                        OperationCoordination& coordination) {
  // One malformed identity refuses the whole call, and the shared text does not say which of the
  // two it was.
  if (!base::parse_v4_uuid(source_operation_id) || !base::parse_v4_uuid(operation_id)) {
    return fail(std::string(kInvalidProtectionIdentityText));
  }
  if (!native_devices::is_oem_inf_name(current_inf)) return fail(std::string(kInvalidProtectionInfText));
  const std::string request = json::write(ProtectionRequest{.source_operation_id = std::string(source_operation_id),
                                                            .operation_id = std::string(operation_id),
                                                            .current_inf = std::string(current_inf),
                                                            .source_restore_point_id = source_restore_point_id});
  auto output = run_lifecycle_script(
      DriverServiceCall{.script = recovery_protection_script(), .request = request, .mutating = true, .clock = nullptr},
      coordination);
  if (!output) return std::unexpected(output.error());
  auto receipt = json::read<model::ProtectionResult>(model::strip_byte_order_marks(*output));
  // The script has already run by now, so this failure is no proof that nothing was changed. The
  // parser's own error is dropped for the fixed text.
  if (!receipt) return fail(std::string(kInvalidProtectionReceiptText));
  return receipt;
}

}  // namespace quillet::windows_services
