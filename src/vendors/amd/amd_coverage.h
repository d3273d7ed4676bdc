#pragma once

// What the two AMD sources tell a scan's coverage: the chipset check compares
// the chipset devices it examined, and AMD's displays leave a gap of their own
// that says how far the graphics check got.

#include <string_view>

#include "candidates/coverage.h"

namespace quillet::vendors::amd {

// The gap over the AMD displays that no offer compared, as the page reads it.
inline constexpr std::string_view kAmdCoverageGap = "directAmd";

// One of the exact provider texts of AMD's chipset drivers.
bool is_amd_chipset_provider(std::string_view provider);

candidates::SourceCoverage amd_chipset_coverage();
candidates::SourceCoverage amd_graphics_coverage();

}  // namespace quillet::vendors::amd
