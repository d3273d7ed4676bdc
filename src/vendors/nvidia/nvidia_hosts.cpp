/*
 * Describes NVIDIA packages to the shared download layer. It starts from the known package hosts,
 * then adds how library offers are recognised and a rule for their addresses, which tests audio
 * offers against their bundle profile first.
 */
#include "vendors/nvidia/nvidia_hosts.h"

#include <algorithm>
#include <utility>

#include "downloads/package_hosts.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_package_address.h"

namespace quillet::vendors::nvidia {
namespace {

// Three digits, a period and two digits, as NVIDIA numbers its drivers.
bool is_nvidia_version(std::string_view version) {
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  // The length test comes first, so that index 3 and both substrings are in range. "123.45" splits
  // into "123", "." and "45" and fits; "1234.5" has a digit at index 3 and does not.
  return version.size() == 6 && digits(version.substr(0, 3)) && version[3] == '.' && digits(version.substr(4));
}

// The reviewed audio bundles are held to their exact profiles before their address.
Result<downloads::PackageUrl> nvidia_offer_address(const model::VendorUpdateOffer& offer, std::string_view address) {
  if (offer.channel == kHdAudioChannel && !hd_audio::is_reviewed_offer(offer)) return fail(kHdAudioBundleText);
  if (offer.channel == kVirtualAudioChannel && !is_nvidia_virtual_audio_offer(offer)) {
    return fail(kVirtualAudioBundleText);
  }
  // Whether a notebook package is expected is read from the offer's own package_url, not from the
  // address under test.
  return check_nvidia_package_address(address, offer.available_version, is_nvidia_notebook_package(offer.package_url));
}

}  // namespace

downloads::PackageSource nvidia_package_source() {
  downloads::PackageSource source = nvidia_package_hosts();
  source.library_offers = {{.prefix = "vendor:nvidia:",
                            .version_fits = is_nvidia_version,
                            .publisher = "NVIDIA Corporation",
                            .missing_driver_allowed = true,
                            .restaged_after_removal = true}};
  source.offer_address = nvidia_offer_address;
  return source;
}

}  // namespace quillet::vendors::nvidia
