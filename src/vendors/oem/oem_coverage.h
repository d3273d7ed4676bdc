#pragma once

// What the deployment-catalog discovery tells a scan's coverage: the gap its
// status rows leave when no catalog was checked.

#include "candidates/coverage.h"

namespace quillet::vendors::oem {

candidates::SourceCoverage deployment_catalog_coverage();

}  // namespace quillet::vendors::oem
