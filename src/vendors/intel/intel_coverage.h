#pragma once

// What the Intel source tells a scan's coverage: its Ethernet and Driver &
// Support Assistant offers compare installed versions directly, and Intel's
// displays that none of them compared leave a gap of their own.

#include "candidates/coverage.h"

namespace quillet::vendors::intel {

candidates::SourceCoverage intel_coverage();

}  // namespace quillet::vendors::intel
