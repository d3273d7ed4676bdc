#include "platform/restart_request.h"

#include <cerrno>
#include <string>

#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace {

// ERROR_NOT_ALL_ASSIGNED: the token does not hold the privilege it asked to enable.
inline constexpr std::uint32_t kNotAllAssigned = 1300;

}  // namespace

// The token and ExitWindowsEx are the machine root's: the request is recorded
// there for the machine to act on, never carried out here.
std::expected<void, RestartRequestFailure> request_restart(std::uint32_t flags, std::uint32_t reason) {
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(RestartRequestFailure{.refusal = RestartRefusal::PrivilegeUnavailable});
  }
  auto facts = root->read_machine();
  if (!facts) {
    return std::unexpected(RestartRequestFailure{.refusal = RestartRefusal::PrivilegeUnavailable});
  }
  if (!facts->shutdown_privilege) {
    return std::unexpected(RestartRequestFailure{.refusal = RestartRefusal::PrivilegeNotHeld, .code = kNotAllAssigned});
  }
  const std::string line = "{\"flags\":" + std::to_string(flags) + ",\"reason\":" + std::to_string(reason) + "}";
  if (auto recorded = root->append_line(kRestartRequestsFile, line); !recorded) {
    return std::unexpected(
        RestartRequestFailure{.refusal = RestartRefusal::NotAccepted, .code = static_cast<std::uint32_t>(errno)});
  }
  return {};
}

}  // namespace quillet::platform
