#pragma once

// The AMD chipset check and the AMD graphics check as the application registers them; both
// download from AMD's package hosts.

#include "vendors/amd/amd_chipset_download.h"
#include "vendors/common/source_registration.h"
#include "vendors/common/source_runtime.h"

namespace quillet::vendors::amd {

SourceRegistration amd_chipset_registration();
SourceRegistration amd_graphics_registration();

// What the window reaches of the chipset operations: the reviewed download and the review of the
// several offers the user chose.
SourceRoles amd_chipset_roles(AmdChipsetDownloadOperations& operations);

}  // namespace quillet::vendors::amd
