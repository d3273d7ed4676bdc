#include "vendors/amd/amd_hosts.h"

#include "downloads/package_hosts.h"
#include "vendors/amd/amd_package_addresses.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kAmdGraphicsPrefix = "vendor:amd-graphics:";
constexpr std::string_view kAmdChipsetPrefix = "vendor:amd-chipset:";
constexpr std::uint32_t kNoPartBound = 99'999;
constexpr std::uint32_t kWordPartBound = 65'535;

Result<download::PackageUrl> amd_offer_address(const model::VendorUpdateOffer& offer, std::string_view address) {
  if (offer.id.starts_with(kAmdGraphicsPrefix) && offer.channel == model::vendor_channel::kRadeonRecommended) {
    return amd_graphics_archive_url(address, offer.available_version);
  }
  if (offer.id.starts_with(kAmdChipsetPrefix)) return amd_chipset_archive_url(address, offer.available_version);
  return fail(kAmdChannelText);
}

}  // namespace

download::PackageSource amd_package_source() {
  return {.manufacturer = "AMD",
          .package_hosts = {hosts::kAmdDriverDownloadHost},
          .host_headers = {{hosts::kAmdDriverDownloadHost, "referer", hosts::kAmdRootPageUrl}},
          .library_offers = {{kAmdGraphicsPrefix,
                              [](std::string_view v) { return download::is_dotted_version(v, 3, 2, kNoPartBound); },
                              "Advanced Micro Devices", true},
                             {kAmdChipsetPrefix,
                              [](std::string_view v) { return download::is_dotted_version(v, 4, 5, kWordPartBound); },
                              "Advanced Micro Devices"}},
          .offer_address = amd_offer_address};
}

}  // namespace quillet::vendors::amd
