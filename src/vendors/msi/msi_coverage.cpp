/*
 * Turns the board source's scan answer into the set of devices that count as compared.
 * msi_coverage pairs the source identifier with a callback, which looks up each examined device in
 * the present hardware and tests its state, class, provider, status entry and driver version
 * before it inserts the key.
 */
#include "vendors/msi/msi_coverage.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "candidates/driver_version.h"
#include "model/scan/update_search.h"
#include "vendors/msi/msi_board_source.h"

namespace quillet::vendors::msi {
namespace {

constexpr std::string_view kMsiRealtekStatusPrefix = "msi-realtek-official-";
constexpr std::array<std::string_view, 2> kCoveredProviders{"Realtek", "Realtek Semiconductor Corp."};

candidates::DeviceKeys board_compared_devices(const candidates::PresentDeviceMap& present,
                                              const candidates::CoverageAnswer& answer) {
  candidates::DeviceKeys covered;
  for (const std::string& id : answer.examined_device_ids) {
    const model::Device* device = candidates::find_present(present, id);
    if (!device || device->problem_code != 0) continue;
    const bool net = base::equal_ignore_ascii_case(device->device_class, "net");
    if (!net && !base::equal_ignore_ascii_case(device->device_class, "media")) continue;
    // A "net" device needs "msi-realtek-official-lan" and a "media" device
    // "msi-realtek-official-audio", so each class rests on its own status entry.
    const std::string status_id = std::string(kMsiRealtekStatusPrefix) + (net ? "lan" : "audio");
    const bool realtek =
        device->provider && std::any_of(kCoveredProviders.begin(), kCoveredProviders.end(), [&](std::string_view name) {
          return base::equal_ignore_ascii_case(*device->provider, name);
        });
    // A missing or unparsable installed version leaves nothing to compare, so the device stays
    // uncovered although it was examined.
    if (candidates::single_checked_entry(answer.statuses, status_id) && realtek && device->driver_version &&
        candidates::parse_four_part_version(*device->driver_version)) {
      covered.insert(base::ascii_upper(id));
    }
  }
  return covered;
}

}  // namespace

candidates::SourceCoverage msi_coverage() {
  return {.answer_id = std::string(kMsiSourceId), .compared_devices = board_compared_devices};
}

}  // namespace quillet::vendors::msi
