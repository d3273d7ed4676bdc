#pragma once

// The Intel check as the application registers it.

#include "vendors/common/source_registration.h"

namespace quillet::vendors::intel {

SourceRegistration intel_registration();

}  // namespace quillet::vendors::intel
