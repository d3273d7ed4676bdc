#pragma once

// The PC makers' deployment-catalog discovery as the application registers it: its packs download
// through their own commands, not a reviewed download pair.

#include <vector>

#include "vendors/common/source_registration.h"
#include "vendors/common/source_runtime.h"
#include "vendors/oem/pack_operations.h"

namespace quillet::vendors::oem {

SourceRegistration deployment_catalog_registration();

// The manufacturer pack download and its interrupted downloads.
std::vector<SourceCommandHandler> pack_commands(PackOperations& packs);

}  // namespace quillet::vendors::oem
