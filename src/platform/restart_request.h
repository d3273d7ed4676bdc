#pragma once

// Asking Windows to restart: the shutdown privilege of the current token is
// enabled and ExitWindowsEx called with the caller's flags and reason.

#include <cstdint>
#include <expected>

namespace quillet::platform {

enum class RestartRefusal {
  // The token or its privilege could not be looked at.
  PrivilegeUnavailable,
  // The token does not hold the shutdown privilege.
  PrivilegeNotHeld,
  // ExitWindowsEx did not accept the request.
  NotAccepted,
};

struct RestartRequestFailure {
  RestartRefusal refusal = RestartRefusal::PrivilegeUnavailable;
  // The Windows error code of the failed call.
  std::uint32_t code = 0;
};

[[nodiscard]] std::expected<void, RestartRequestFailure> request_restart(std::uint32_t flags, std::uint32_t reason);

}  // namespace quillet::platform
