/*
 * Tells the coverage step which devices the chipset check really compared and why AMD displays may
 * remain uncompared. The chipset side filters the answer's examined ids against the present
 * devices, while the graphics side claims displays by id prefix and derives one gap reason from
 * the source's status rows. The two builders at the end hand these rules over as callbacks, so
 * nothing runs until the coverage code calls them.
 */
#include "vendors/amd/amd_coverage.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "candidates/driver_version.h"
#include "hardware_queries/target_matching.h"
#include "model/scan/update_search.h"
#include "vendors/amd/amd_chipset.h"
#include "vendors/amd/amd_graphics.h"

namespace quillet::vendors::amd {
namespace {

namespace status = model::source_status;
using model::CoverageIssueReason;

// The closing ampersand ends the vendor field, so the whole vendor id has to match.
constexpr std::string_view kAmdDisplayPrefix = "PCI\\VEN_1002&";

// Compared byte for byte, including case, comma and full stop; a provider spelled any other way
// does not count as AMD's.
constexpr std::array<std::string_view, 5> kAmdChipsetProviders{
    "AMD", "Advanced Micro Devices", "Advanced Micro Devices, Inc", "Advanced Micro Devices Inc.",
    "Advanced Micro Devices, Inc."};

candidates::DeviceKeys chipset_compared_devices(const candidates::PresentDeviceMap& present,
                                                const candidates::CoverageAnswer& answer) {
  candidates::DeviceKeys covered;
  // Without an identified package there was nothing to compare against, so no device counts as
  // compared.
  if (!answer.package_identified || !candidates::single_checked_entry(answer.statuses, kAmdChipsetSourceId)) {
    return covered;
  }
  for (const std::string& id : answer.examined_device_ids) {
    if (!hardware_queries::is_printable_device_text(id)) continue;
    const model::Device* device = candidates::find_present(present, id);
    if (!device) continue;
    // The provider and version are tested for presence before they are dereferenced, so the order
    // of these conditions matters. A version that does not parse disqualifies the device, because
    // it could not have been compared.
    const bool qualifies = (base::equal_ignore_ascii_case(device->device_class, "system") ||
                            base::equal_ignore_ascii_case(device->device_class, "securitydevices")) &&
                           device->problem_code == 0 && device->is_signed == true && device->provider &&
                           is_amd_chipset_provider(*device->provider) && device->driver_version &&
                           candidates::parse_driver_version(*device->driver_version);
    // Upper-casing makes ids that differ only in ASCII case give the same key.
    if (qualifies) covered.insert(base::ascii_upper(id));
  }
  return covered;
}

CoverageIssueReason graphics_gap_reason(std::span<const model::SourceStatus> sources) {
  constexpr std::string_view source = kAmdGraphicsSourceId;
  const auto first = std::find_if(sources.begin(), sources.end(),
                                  [&](const model::SourceStatus& entry) { return entry.id == source; });
  // A count of one also guarantees that first points at a real row, so it must be tested before
  // the dereference. With two rows, one checked and one error, this branch is skipped and the
  // result is SourceError; with no row at all it is Unsupported.
  if (candidates::count_status_entries(sources, source) == 1 &&
      (first->status == status::kChecked || first->status == status::kPartial)) {
    return CoverageIssueReason::VersionUnresolved;
  }
  const bool failed = std::any_of(sources.begin(), sources.end(), [&](const model::SourceStatus& entry) {
    return entry.id == source && entry.status == status::kError;
  });
  return failed ? CoverageIssueReason::SourceError : CoverageIssueReason::Unsupported;
}

}  // namespace

bool is_amd_chipset_provider(std::string_view provider) {
  return std::find(kAmdChipsetProviders.begin(), kAmdChipsetProviders.end(), provider) != kAmdChipsetProviders.end();
}

candidates::SourceCoverage amd_chipset_coverage() {
  return {.answer_id = std::string(kAmdChipsetSourceId), .compared_devices = chipset_compared_devices};
}

candidates::SourceCoverage amd_graphics_coverage() {
  return {
      .claims_device =
          [](const model::Device& device) { return candidates::is_display_with_id_prefix(device, kAmdDisplayPrefix); },
      .device_gap = [](const candidates::ClaimedDevices& displays,
                       std::span<const model::SourceStatus> sources) -> std::optional<model::CoverageIssue> {
        // A machine without AMD displays reports no gap, whatever the source's status was.
        if (displays.all == 0) return std::nullopt;
        return model::CoverageIssue{std::string(kAmdCoverageGap), graphics_gap_reason(sources), displays.all};
      }};
}

}  // namespace quillet::vendors::amd
