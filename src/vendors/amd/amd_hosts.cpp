/*
 * Describes AMD to the package download code as one value: its download host, the header sent
 * there, and the rules for graphics and chipset offers. The prefix of an offer's identity decides
 * which rules and which address check apply.
 */
#include "vendors/amd/amd_hosts.h"

#include <utility>
#include "vendors/amd/amd_graphics.h"

#include "downloads/package_hosts.h"
#include "model/catalog/package_library_results.h"
#include "vendors/amd/amd_package_addresses.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kAmdGraphicsPrefix = "vendor:amd-graphics:";
constexpr std::string_view kAmdChipsetPrefix = "vendor:amd-chipset:";
// A staged chipset component, "amdchipset:<bundle version>:<component>", belongs to the bundle of that version.
constexpr std::string_view kChipsetComponentPrefix = "amdchipset:";
// The largest value of a version part for graphics and for chipset packages; 65,535 is the most
// that 16 bits hold.
constexpr std::uint32_t kNoPartBound = 99'999;
constexpr std::uint32_t kWordPartBound = 65'535;

// A graphics offer needs both its prefix and the recommended channel. With another channel it
// matches neither branch and fails, while a chipset offer is chosen by prefix alone.
Result<downloads::PackageUrl> amd_offer_address(const model::VendorUpdateOffer& offer, std::string_view address) {
  if (offer.id.starts_with(kAmdGraphicsPrefix) && offer.channel == kRadeonRecommendedChannel) {
    return amd_graphics_archive_url(address, offer.available_version);
  }
  if (offer.id.starts_with(kAmdChipsetPrefix)) return amd_chipset_archive_url(address, offer.available_version);
  return fail(kAmdChannelText);
}

}  // namespace

// The two offer kinds differ in more than version shape: only graphics sets
// `missing_driver_allowed`, and only chipset names a staged component prefix.
downloads::PackageSource amd_package_source() {
  return {
      .manufacturer = kAmdPackageManufacturer,
      .package_hosts = {hosts::kAmdDriverDownloadHost},
      .host_headers = {{hosts::kAmdDriverDownloadHost, "referer", hosts::kAmdRootPageUrl}},
      .library_offers =
          {{.prefix = kAmdGraphicsPrefix,
            .version_fits = [](std::string_view v) { return downloads::is_dotted_version(v, 3, 2, kNoPartBound); },
            .publisher = "Advanced Micro Devices",
            .missing_driver_allowed = true,
            .restaged_after_removal = true},
           {.prefix = kAmdChipsetPrefix,
            .version_fits = [](std::string_view v) { return downloads::is_dotted_version(v, 4, 5, kWordPartBound); },
            .publisher = "Advanced Micro Devices",
            .not_inspected_text = kAmdChipsetNotInspected,
            .restaged_after_removal = true,
            .staged_component_prefix = kChipsetComponentPrefix}},
      .offer_address = amd_offer_address};
}

}  // namespace quillet::vendors::amd
