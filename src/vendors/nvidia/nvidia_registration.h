#pragma once

// The NVIDIA lookup as the application registers it.

#include "vendors/common/source_registration.h"

namespace quillet::vendors::nvidia {

SourceRegistration nvidia_registration();

}  // namespace quillet::vendors::nvidia
