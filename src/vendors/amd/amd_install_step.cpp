/*
 * Turns the worker's argument into a typed request and validates it against the given time and the
 * pinned digest, passing on a reading error unchanged; refusal supplies the fixed unavailable
 * error.
 */
#include "vendors/amd/amd_install_step.h"

#include "vendors/amd/install_records.h"

namespace quillet::vendors::amd {

Result<void> AmdInstallStep::check_request(std::string_view argument, std::uint64_t now) const {
  auto request = read_amd_broker_request(argument, now, pinned_);
  if (!request) return fail(request.error());
  return validate_amd_install_request(*request, now, pinned_);
}

Error AmdInstallStep::refusal() const { return Error{std::string(kAmdInstallUnavailable), ErrorKind::unavailable}; }

}  // namespace quillet::vendors::amd
