/*
 * Builds the record that tells the shared download layer about Intel: the mirror host, the rule
 * for offers whose id starts with "vendor:intel:", and the check that turns an offer's address
 * into a package URL.
 */
#include "vendors/intel/intel_hosts.h"

#include "downloads/package_hosts.h"
#include "model/catalog/package_library_results.h"
#include "vendors/intel/intel_offers.h"
#include "vendors/intel/intel_package_address.h"

namespace quillet::vendors::intel {
namespace {

// Equals the largest value a five-digit version part can have, and five digits is the longest part
// parse_intel_version accepts.
constexpr std::uint32_t kNoPartBound = 99'999;

// Only the driver-support offers are library packages; Intel's other channels download elsewhere.
Result<downloads::PackageUrl> intel_offer_address(const model::VendorUpdateOffer& offer, std::string_view address) {
  // The channel is tested before the address, so an Ethernet offer gets the policy text whatever
  // its address.
  if (offer.channel != kIntelDsaChannel) return fail(downloads::kPublisherPolicyText);
  return check_intel_package_address(address);
}

}  // namespace

downloads::PackageSource intel_package_source() {
  return {
      .manufacturer = "Intel",
      .package_hosts = {hosts::kIntelDownloadMirrorHost},
      .library_offers = {{.prefix = "vendor:intel:",
                          .version_fits =
                              [](std::string_view v) { return downloads::is_dotted_version(v, 4, 5, kNoPartBound); },
                          .publisher = "Intel Corporation",
                          .missing_driver_allowed = true,
                          .published_digests = true,
                          .digest_texts = kIntelDigestTexts,
                          .not_inspected_text = kIntelNotInspected}},
      .offer_address = intel_offer_address};
}

}  // namespace quillet::vendors::intel
