#pragma once

// The Micro-Star board check as the application registers it.

#include <vector>

#include "vendors/common/source_registration.h"
#include "vendors/common/source_runtime.h"
#include "vendors/msi/lan_install_operations.h"
#include "vendors/msi/msi_download_operations.h"

namespace quillet::vendors::msi {

SourceRegistration msi_registration();

// What the window reaches of the download library: the reviewed download, and the library's
// listing and reviewed removal.
SourceRoles msi_download_roles(MsiDownloadOperations& downloads);
// The Realtek LAN installation pair.
std::vector<SourceCommandHandler> msi_lan_install_commands(MsiLanInstallOperations& install);

}  // namespace quillet::vendors::msi
