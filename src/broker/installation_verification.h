#pragma once

// The installer asks the installed executable to confirm that it is a complete,
// protected and signed installation before it registers anything: the running
// executable and the uninstaller beside it, each a protected installation
// carrying the maker's timestamped signature. Nothing is changed.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "broker/install_location.h"
#include "trust/publisher.h"

namespace quillet::broker {

inline constexpr std::string_view kUninstallerName = "uninstall.exe";
inline constexpr std::string_view kVerifiedInstallationMessage =
    "Protected installation, publisher and timestamped uninstaller verified. No registration was changed.";

// The confirmed executable path, with both files and the folders above them held.
struct VerifiedInstallation {
  std::string path{};
  ProtectedInstallation executable{};
  std::optional<trust::VerifiedFile> executable_publisher{};
  ProtectedInstallation uninstaller{};
  std::optional<trust::VerifiedFile> uninstaller_publisher{};
};

// `executable_path` is the running executable's Windows path; `pinned_thumbprint`
// the maker's publisher certificate.
Result<VerifiedInstallation> verify_installation(std::string_view executable_path, std::string_view pinned_thumbprint);
// The same for the running executable, pinned to the maker's certificate.
Result<VerifiedInstallation> verify_running_installation();

}  // namespace quillet::broker
