#pragma once

// The Micro-Star board check as the application registers it.

#include "vendors/common/source_registration.h"

namespace quillet::vendors::msi {

SourceRegistration msi_registration();

}  // namespace quillet::vendors::msi
