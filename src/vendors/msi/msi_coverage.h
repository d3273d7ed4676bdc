#pragma once

// What the Micro-Star board check tells a scan's coverage: the Realtek LAN and
// audio devices it examined and compared against the board's packages.

#include "candidates/coverage.h"

namespace quillet::vendors::msi {

candidates::SourceCoverage msi_coverage();

}  // namespace quillet::vendors::msi
