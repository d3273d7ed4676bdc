#pragma once

// The chipset components a person selected, each still a confirmed newer offer
// of the last scan; all or nothing, and the input is never changed.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/scan/update_search.h"

namespace quillet::vendors::amd {

inline constexpr std::string_view kAmdComponentNotConfirmedText =
    "An AMD component is no longer a confirmed newer offer. Scan again.";

Result<std::vector<model::Update>> select_confirmed_amd_components(std::span<const std::string> selected_ids,
                                                                   std::span<const model::Update> candidates);

}  // namespace quillet::vendors::amd
