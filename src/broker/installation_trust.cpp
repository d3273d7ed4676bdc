/*
 * Offers the platform, installation and publisher checks through the InstallationTrust interface
 * and turns what they confirm into holds the caller keeps. A successful check's record is moved
 * into shared ownership, so what it holds is released when the last copy of the pointer goes. An
 * inner failure is passed on with its own error.
 */
#include "broker/installation_trust.h"

#include <utility>

#include "broker/install_location.h"
#include "broker/suite_trust.h"
#include "platform/console.h"
#include "platform/windows_paths.h"
#include "trust/publisher.h"

namespace quillet::broker {

Result<std::filesystem::path> ProtectedInstallationTrust::current_executable() {
  return platform::current_executable();
}

Result<HeldInstallation> ProtectedInstallationTrust::require_protected_installation(
    const std::filesystem::path& executable) {
  auto windows_path = platform::full_windows_path(executable);
  if (!windows_path) return fail(windows_path.error());
  auto installation = check_protected_installation(*windows_path);
  if (!installation) return fail(installation.error());
  // The path is taken from the confirmed installation, not from the argument, so the caller goes
  // on with the path that was checked.
  auto resolved = platform::file_path_of(installation->path);
  if (!resolved) return fail(resolved.error());
  return HeldInstallation{std::move(*resolved),
                          std::make_shared<const ProtectedInstallation>(std::move(*installation))};
}

Result<std::shared_ptr<const void>> ProtectedInstallationTrust::verify_own_installation() {
  auto trusted = broker::verify_own_installation(pinned_thumbprint_);
  if (!trusted) return fail(trusted.error());
  // The type is erased, yet the shared pointer still destroys the record as a TrustedInstallation.
  return std::shared_ptr<const void>(std::make_shared<const TrustedInstallation>(std::move(*trusted)));
}

Result<std::shared_ptr<const void>> ProtectedInstallationTrust::verify_publisher(
    const std::filesystem::path& executable) {
  auto verified = trust::verify_publisher(executable, pinned_thumbprint_, {}, true);
  if (!verified) return fail(verified.error());
  return std::shared_ptr<const void>(std::make_shared<const trust::VerifiedFile>(std::move(*verified)));
}

}  // namespace quillet::broker
