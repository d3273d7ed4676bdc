#pragma once

// The sources as a scan's coverage reads them, one description per source, in
// the order their gaps are reported.

#include "candidates/coverage.h"

namespace quillet::app {

std::vector<candidates::SourceCoverage> product_source_coverage();

}  // namespace quillet::app
