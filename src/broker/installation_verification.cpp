/*
 * Confirms that an executable and the uninstaller in its folder are both protected installations
 * with the pinned publisher's signature. The executable comes first, because the uninstaller's
 * path is built from the executable's confirmed path and not from the path passed in. The proofs
 * of both files move into the result, so they last as long as the caller keeps it.
 */
#include "broker/installation_verification.h"

#include <utility>

#include "base/ascii.h"
#include "broker/companion_registration.h"
#include "platform/console.h"
#include "platform/windows_paths.h"

namespace quillet::broker {
namespace {

// Both proofs for one file travel together, so neither is dropped while the other file is still
// being checked.
struct CheckedFile {
  ProtectedInstallation installation;
  trust::VerifiedFile publisher;
};

// The protected-installation check, then the maker's timestamped signature on the confirmed file.
Result<CheckedFile> check_installed_file(std::string_view path, std::string_view pinned_thumbprint) {
  auto installation = require_protected_installation(path);
  if (!installation) {
    return fail(installation.error());
  }
  auto host = platform::file_path_of(installation->path);
  if (!host) {
    return fail(host.error());
  }
  auto publisher = trust::verify_publisher(*host, std::string(pinned_thumbprint), {}, true);
  if (!publisher) {
    return fail(publisher.error());
  }
  return CheckedFile{std::move(*installation), std::move(*publisher)};
}

}  // namespace

Result<VerifiedInstallation> verify_installation(std::string_view executable_path, std::string_view pinned_thumbprint) {
  // Either separator ends the folder part: `C:\Apps/x.exe` gives `x.exe`, and a path without a
  // separator is compared whole.
  const std::size_t separator = executable_path.find_last_of("\\/");
  const std::string_view file_name =
      separator == std::string_view::npos ? executable_path : executable_path.substr(separator + 1);
  if (!base::equal_ignore_ascii_case(file_name, kThisProductIdentity.executable_name)) {
    return fail("Installer registration is restricted to the Quillet Driver executable.");
  }
  auto executable = check_installed_file(executable_path, pinned_thumbprint);
  if (!executable) {
    return fail(executable.error());
  }
  // A copy, because the installation that owns this text is moved into the result below, next to
  // the path itself.
  const std::string confirmed = executable->installation.path;
  const std::size_t folder_end = confirmed.rfind('\\');
  if (folder_end == std::string::npos) {
    return fail("Missing installation directory.");
  }
  auto uninstaller =
      check_installed_file(confirmed.substr(0, folder_end) + "\\" + std::string(kUninstallerName), pinned_thumbprint);
  if (!uninstaller) {
    return fail(uninstaller.error());
  }
  return VerifiedInstallation{confirmed, std::move(executable->installation), std::move(executable->publisher),
                              std::move(uninstaller->installation), std::move(uninstaller->publisher)};
}

Result<VerifiedInstallation> verify_running_installation() {
  auto running = platform::current_executable();
  if (!running) {
    return fail(running.error());
  }
  auto windows_path = platform::full_windows_path(*running);
  if (!windows_path) {
    return fail(windows_path.error());
  }
  return verify_installation(*windows_path, trust::kMakerThumbprint);
}

}  // namespace quillet::broker
