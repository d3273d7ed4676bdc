#pragma once

// What the deployment-catalog discovery tells a scan's coverage: the gap its
// status rows leave when no catalog was checked.

#include <string_view>

#include "candidates/coverage.h"

namespace quillet::vendors::oem {

// The gap the deployment catalogs leave when none of their rows says it checked, as the page reads
// it.
inline constexpr std::string_view kOemCoverageGap = "oemPacks";

candidates::SourceCoverage deployment_catalog_coverage();

}  // namespace quillet::vendors::oem
