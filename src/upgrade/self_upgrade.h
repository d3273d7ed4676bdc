#pragma once

// One run of the upgrade helper: the installer's copy of the candidate's
// executable, started elevated from its fixed place in the transaction folder,
// checks itself and the installation, then installs the staged candidate or
// recovers a transaction that an earlier run left behind. The answer is the
// text the entry prints.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "upgrade/journal.h"

namespace quillet::upgrade {

enum class UpgradeMode { install, recover };

inline constexpr std::string_view kUpgradeInstallSwitch = "--upgrade-install";
inline constexpr std::string_view kUpgradeRecoverSwitch = "--upgrade-recover";
inline constexpr std::string_view kHelperFolderName = "helper";
inline constexpr std::string_view kUnchangedCleanupText =
    "Unstarted or already-current setup cleaned; application preserved.";

struct SelfUpgradeSetup {
  // The maker's publisher certificate that the helper and every installed executable must carry.
  std::string thumbprint{};
  // The transaction folder's files over native Program Files; the disk's when not given.
  std::function<std::unique_ptr<TransactionFiles>(const std::string& program_files)> files{};
};

Result<std::string> run_self_upgrade(UpgradeMode mode, const SelfUpgradeSetup& setup);

}  // namespace quillet::upgrade
