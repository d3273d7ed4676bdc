#pragma once

// What the Intel source tells a scan's coverage: its Ethernet and Driver &
// Support Assistant offers compare installed versions directly, and Intel's
// displays that none of them compared leave a gap of their own.

#include <string_view>

#include "candidates/coverage.h"

namespace quillet::vendors::intel {

// The gap over the Intel displays that no offer compared, as the page reads it.
inline constexpr std::string_view kIntelCoverageGap = "directIntel";

candidates::SourceCoverage intel_coverage();

}  // namespace quillet::vendors::intel
