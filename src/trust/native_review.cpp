/*
 * Answers the catalog review's two device questions from an inventory and an INF summary, both
 * captured by reference. Each query looks its device up afresh by id, and an id that is not found
 * answers false, not an error.
 */
#include "trust/native_review.h"

#include <algorithm>

#include "native_devices/native_candidates.h"

namespace quillet::trust {
namespace {

// Ids match exactly, case included. The pointer leads into the inventory's own list, so it must
// not outlive that list.
const model::Device* find_device(const model::Inventory& inventory, std::string_view id) {
  const auto found = std::find_if(inventory.devices.begin(), inventory.devices.end(),
                                  [&](const model::Device& device) { return device.id == id; });
  return found == inventory.devices.end() ? nullptr : &*found;
}

}  // namespace

NativeInspection native_device_inspection(const model::Inventory& inventory, const catalog_readers::InfSummary& inf,
                                          const std::atomic<bool>& cancel) {
  return NativeInspection{
      [&inventory, &inf](std::string_view id) -> Result<bool> {
        const model::Device* device = find_device(inventory, id);
        return device != nullptr ? native_devices::check_inf_compatibility_identity(*device, inf) : false;
      },
      [&inventory, &inf, &cancel](const std::filesystem::path& authenticated_inf, std::string_view id) -> Result<bool> {
        const model::Device* device = find_device(inventory, id);
        if (device == nullptr) {
          return false;
        }
        auto confirmed = native_devices::inspect_native_compatibility(authenticated_inf, *device, inf, cancel);
        if (!confirmed) {
          return fail(confirmed.error());
        }
        // A failed inspection has already left as an error, so false here means that Windows was
        // asked and offered nothing suitable.
        return !confirmed->empty();
      }};
}

}  // namespace quillet::trust
