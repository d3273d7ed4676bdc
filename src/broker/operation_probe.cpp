#include "broker/operation_probe.h"

#include <system_error>

#include "base/uuid.h"

namespace quillet::broker {

bool probe_protected_operation(std::string_view operation_id, SiblingInstallation& sibling,
                               const ProtectedDataFolder& protected_data_dir) {
  // Held until the answer is known, so no worker of this program or the sibling is mid-change.
  auto lease = acquire_operation_lease(true, sibling);
  if (!lease) {
    return false;
  }
  auto folder = protected_data_dir();
  if (!folder) {
    return false;
  }
  if (!base::has_canonical_uuid_form(operation_id)) {
    return false;
  }
  std::error_code error;
  static_cast<void>(std::filesystem::status(*folder / std::string(operation_id), error));
  // Only "not found" proves absence; a folder that exists or cannot be inspected may hold a started operation.
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace quillet::broker
