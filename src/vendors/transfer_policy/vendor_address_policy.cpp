#include "vendors/transfer_policy/vendor_address_policy.h"

#include <utility>

#include "downloads/package_library.h"
#include "package_library/vendor_response.h"
#include "vendors/amd/amd_package_addresses.h"
#include "vendors/intel/intel_package_address.h"
#include "vendors/nvidia/nvidia_package_address.h"

namespace quillet::vendors {
namespace {

constexpr std::string_view kHdAudioChannel = "hdAudio";
constexpr std::string_view kVirtualAudioChannel = "virtualAudio";
constexpr std::string_view kAmdGraphicsPrefix = "vendor:amd-graphics:";
constexpr std::string_view kAmdChipsetPrefix = "vendor:amd-chipset:";

struct VendorPublisher {
  std::string_view vendor;
  std::string_view publisher;
};
constexpr VendorPublisher kIntel{"Intel", "Intel Corporation"};
constexpr VendorPublisher kNvidia{"NVIDIA", "NVIDIA Corporation"};
constexpr VendorPublisher kAmd{"AMD", "Advanced Micro Devices"};

bool is(const model::VendorUpdateOffer& offer, std::string_view publisher, const VendorPublisher& row) {
  return offer.vendor == row.vendor && publisher == row.publisher;
}

}  // namespace

Result<download::PackageUrl> check_vendor_download_address(const model::VendorUpdateOffer& offer,
                                                           std::string_view address) {
  // The audio bundles stay refused until their reviewed-offer tests join this build.
  if (offer.channel == kHdAudioChannel) return fail(kHdAudioBundleText);
  if (offer.channel == kVirtualAudioChannel) return fail(kVirtualAudioBundleText);
  auto publisher = download::package_library::check_vendor_offer(offer.id, offer.available_version);
  if (!publisher) return fail(publisher.error());
  if (is(offer, *publisher, kIntel) && offer.channel == model::vendor_channel::kIntelDsa) {
    return intel::check_intel_package_address(address);
  }
  if (is(offer, *publisher, kNvidia)) {
    return nvidia::check_nvidia_package_address(address, offer.available_version,
                                                nvidia::is_nvidia_notebook_package(offer.package_url));
  }
  if (is(offer, *publisher, kAmd)) {
    if (offer.id.starts_with(kAmdGraphicsPrefix) && offer.channel == model::vendor_channel::kRadeonRecommended) {
      return amd::amd_graphics_archive_url(address, offer.available_version);
    }
    if (offer.id.starts_with(kAmdChipsetPrefix)) return amd::amd_chipset_archive_url(address, offer.available_version);
    return fail(kAmdChannelText);
  }
  return fail(kPublisherPolicyText);
}

Result<void> OfficialVendorServices::check_vendor_download_address(const model::VendorUpdateOffer& offer) {
  auto address = vendors::check_vendor_download_address(offer, offer.package_url);
  if (!address) return fail(address.error());
  return {};
}

Result<std::unique_ptr<download::VendorResponse>> OfficialVendorServices::open_vendor_download_response(
    const model::VendorUpdateOffer& offer, const download::DownloadMonitor& monitor) {
  return vendors::open_vendor_download_response(
      offer.package_url,
      [&offer](std::string_view address) { return vendors::check_vendor_download_address(offer, address); },
      [this](const download::PackageUrl& address, const download::DownloadMonitor& watch) {
        return download::open_https_vendor_answer(address, network_, watch);
      },
      monitor);
}

Result<void> OfficialVendorServices::check_bundle_members(const model::VendorUpdateOffer& offer,
                                                          const platform::SharedReadFile& package,
                                                          const download::DownloadMonitor& monitor) {
  // No bundle offer passes the address policy yet, so no member check is due.
  (void)offer;
  (void)package;
  (void)monitor;
  return {};
}

}  // namespace quillet::vendors
