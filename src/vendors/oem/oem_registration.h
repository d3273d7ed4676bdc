#pragma once

// The PC makers' deployment-catalog discovery as the application registers it: its packs download
// through their own commands, not a reviewed download pair.

#include "vendors/common/source_registration.h"

namespace quillet::vendors::oem {

SourceRegistration deployment_catalog_registration();

}  // namespace quillet::vendors::oem
