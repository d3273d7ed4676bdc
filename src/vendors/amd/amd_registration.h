#pragma once

// The AMD chipset check and the AMD graphics check as the application registers them; both
// download from AMD's package hosts.

#include "vendors/common/source_registration.h"

namespace quillet::vendors::amd {

SourceRegistration amd_chipset_registration();
SourceRegistration amd_graphics_registration();

}  // namespace quillet::vendors::amd
