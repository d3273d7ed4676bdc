#pragma once

// An executable of the suite is trusted only when it is the maker's and cannot be
// swapped while it is used: its path passes the suite's path rules, its
// installation is protected, every folder on the way and the file itself are
// held, and the file carries a valid, timestamped Authenticode signature whose
// signing certificate is the maker's pinned one.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "broker/install_location.h"
#include "platform/object_security.h"

namespace quillet::broker {

inline constexpr std::string_view kCompanionLinkText =
    "Companion paths cannot contain junctions, symbolic links or non-file targets.";

// The held folders from the drive root down, the file last.
using HeldCompanionFile = std::vector<platform::HeldObject>;

// A protected installation whose executable passed the publisher check, held whole.
struct TrustedInstallation {
  ProtectedInstallation installation{};
  HeldCompanionFile file{};

  const std::string& path() const { return installation.path; }
};

// `pinned_thumbprint` is the maker's publisher certificate's SHA-1 thumbprint, 40
// upper-case hexadecimal digits.
Result<HeldCompanionFile> verify_companion_file(std::string_view path, std::string_view pinned_thumbprint);
Result<TrustedInstallation> assert_protected_installation(std::string_view executable_path,
                                                          std::string_view pinned_thumbprint);
// The running executable's own installation, checked before an elevated worker acts.
Result<TrustedInstallation> verify_own_installation(std::string_view pinned_thumbprint);

}  // namespace quillet::broker
