/*
 * Turns the ids a person selected back into full update records by looking each one up among the
 * scan's candidates, and drops the whole selection as soon as one id has no unique match.
 */
#include "vendors/amd/amd_component_selection.h"

#include "vendors/amd/amd_chipset.h"

namespace quillet::vendors::amd {

Result<std::vector<model::Update>> select_confirmed_amd_components(std::span<const std::string> selected_ids,
                                                                   std::span<const model::Update> candidates) {
  std::vector<model::Update> selected;
  for (const std::string& id : selected_ids) {
    const model::Update* qualifying = nullptr;
    std::size_t count = 0;
    for (const model::Update& candidate : candidates) {
      if (candidate.id == id && candidate.source == kAmdChipsetSourceId && !candidate.device_ids.empty() &&
          !candidate.can_install) {
        qualifying = &candidate;
        ++count;
      }
    }
    // Zero means the offer is gone and two or more that the id is ambiguous.
    if (count != 1) return fail(std::string(kAmdComponentNotConfirmedText));
    selected.push_back(*qualifying);
  }
  return selected;
}

}  // namespace quillet::vendors::amd
