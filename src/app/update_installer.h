#pragma once

// The self-upgrade the window hands a verified update to. The package is the signed installer of
// the new version: it runs only when its Authenticode signature is the maker's, through the
// elevation prompt the user approves, and the application then ends so that the installer can
// replace it and start the new version.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/elevation.h"
#include "updater/app_updater.h"

namespace quillet::app {

inline constexpr std::string_view kInstallerPublisherPrefix =
    "The update installer was not started because it is not signed by the publisher of Quillet Driver: ";
inline constexpr std::string_view kInstallerDeclinedText =
    "The update installer was not started because administrator approval was declined.";
// Followed by the Windows error in decimal and ").".
inline constexpr std::string_view kInstallerStartFailedPrefix =
    "The update installer could not be started (Windows error ";
inline constexpr std::string_view kInstallerNoSystemFolderText =
    "The update installer could not be started because the system folder is unavailable.";

struct InstallerLaunch {
  // The maker's publisher certificate's SHA-1 thumbprint.
  std::string pinned_thumbprint;
  std::vector<std::string> arguments;
};

// The installer's arguments as the application's configuration gives them.
std::vector<std::string> configured_installer_arguments();

// Checks the installer's signature and starts it elevated; the installer's process when Windows
// handed one back. The file stays held from its check until it has started, so that what runs is
// what was checked.
Result<std::optional<platform::ProcessHandle>> start_update_installer(const std::filesystem::path& installer,
                                                                      const InstallerLaunch& launch);

// `end_application` runs once the installer has started, and only then.
updater::SelfUpgrade update_installer_self_upgrade(InstallerLaunch launch, std::function<void()> end_application);

}  // namespace quillet::app
