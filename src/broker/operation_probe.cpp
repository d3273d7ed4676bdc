#include "broker/operation_probe.h"

#include "base/uuid.h"
#include "platform/file_system.h"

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
  auto found = platform::read_file_attributes(*folder / std::string(operation_id));
  // Only "not found" proves absence; a folder that exists or cannot be inspected may hold a started operation.
  return found ? !*found : found.error().kind == ErrorKind::not_found;
}

}  // namespace quillet::broker
