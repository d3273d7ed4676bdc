/*
 * Parses the worker's argument as a LAN request, then validates it against the same time and
 * pinned digest; the refusal is one fixed message.
 */
#include "vendors/msi/lan_install_step.h"

#include "vendors/msi/install_records.h"

namespace quillet::vendors::msi {

Result<void> MsiLanInstallStep::check_request(std::string_view argument, std::uint64_t now) const {
  auto request = read_msi_lan_broker_request(argument, now, pinned_);
  if (!request) return fail(request.error());
  return validate_msi_install_request(*request, now, pinned_);
}

Error MsiLanInstallStep::refusal() const { return msi_lan_install_unavailable_message(); }

}  // namespace quillet::vendors::msi
