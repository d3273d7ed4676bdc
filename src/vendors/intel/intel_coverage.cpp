/*
 * Tells the coverage report how Intel displays are accounted for, through three callbacks: which
 * offers count as a version check, which devices are claimed, and what gap to report for claimed
 * displays that stayed unchecked.
 */
#include "vendors/intel/intel_coverage.h"

#include <algorithm>
#include "vendors/intel/intel_offers.h"

#include "model/scan/update_search.h"

namespace quillet::vendors::intel {
namespace {

constexpr std::string_view kIntelDisplayPrefix = "PCI\\VEN_8086&";
constexpr std::string_view kIntelVendorText = "Intel";

// Only a partial or error status of the Intel source itself gives SourceError. A failure of
// another source, or no Intel entry at all, gives Unsupported.
model::CoverageIssueReason display_gap_reason(std::span<const model::SourceStatus> sources) {
  namespace status = model::source_status;
  const bool failed = std::any_of(sources.begin(), sources.end(), [](const model::SourceStatus& entry) {
    return entry.id == kIntelSourceId && (entry.status == status::kPartial || entry.status == status::kError);
  });
  return failed ? model::CoverageIssueReason::SourceError : model::CoverageIssueReason::Unsupported;
}

}  // namespace

candidates::SourceCoverage intel_coverage() {
  return {
      .counts_as_version_check =
          [](const candidates::PresentDeviceMap&, const model::VendorUpdateOffer& offer) {
            // The vendor text alone is not enough; the offer must also come from one of the two
            // channels.
            return offer.vendor == kIntelVendorText &&
                   (offer.channel == kIntelEthernetChannel || offer.channel == kIntelDsaChannel);
          },
      .claims_device =
          [](const model::Device& device) {
            return candidates::is_display_with_id_prefix(device, kIntelDisplayPrefix);
          },
      .device_gap = [](const candidates::ClaimedDevices& displays,
                       std::span<const model::SourceStatus> sources) -> std::optional<model::CoverageIssue> {
        // Unchecked displays share one issue: two of them give a single issue with a count of 2.
        if (displays.unchecked == 0) return std::nullopt;
        return model::CoverageIssue{std::string(kIntelCoverageGap), display_gap_reason(sources), displays.unchecked};
      }};
}

}  // namespace quillet::vendors::intel
