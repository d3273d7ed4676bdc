/*
 * Decides which addresses a vendor offer may be fetched from, and gives the package library's
 * transfer its vendor side. An offer first has its bundle digest and package address checked; the
 * request then receives the same address check as a callback, and after the transfer the members
 * inside a downloaded audio bundle are checked. Offers that are not audio bundles pass that last
 * step untouched.
 */
#include "vendors/transfer_policy/vendor_address_policy.h"

#include <atomic>
#include <utility>

#include "downloads/package_library.h"
#include "downloads/package_sources.h"
#include "package_library/vendor_response.h"
#include "vendors/common/held_package_file.h"

namespace quillet::vendors {
namespace {

// The reviewed audio bundles' offers and member checks.
namespace audio = ::quillet::vendors::nvidia;

}  // namespace

Result<download::PackageUrl> check_vendor_download_address(const model::VendorUpdateOffer& offer,
                                                           std::string_view address) {
  auto publisher = download::package_library::check_vendor_offer(offer.id, offer.available_version);
  if (!publisher) return fail(publisher.error());
  // The offer's vendor must be the source that registered its identity's prefix.
  const download::PackageSource* source = download::package_sources().find(offer.vendor);
  // The vendor named in the offer and the registered rule for its id must lead to the same source,
  // compared by pointer. An offer whose id belongs to one source but whose vendor names another is
  // refused, as is a source without an address rule.
  if (source == nullptr || download::package_sources().offer_rule(offer.id).first != source || !source->offer_address) {
    return fail(download::kPublisherPolicyText);
  }
  return source->offer_address(offer, address);
}

Result<void> OfficialVendorServices::check_vendor_download_address(const model::VendorUpdateOffer& offer) {
  // Asked before anything else of a transfer: a bundle that could only be refused after a gigabyte is not fetched.
  if (auto known = audio::check_audio_bundle_digest(offer, bundles_.virtual_audio, bundles_.hd_audio); !known) {
    return known;
  }
  // The `vendors::` is needed: inside the class, the member of the same name hides the free
  // function. Only success or failure matters here, so the resulting address is dropped.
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
                                                          const download::TransferResult& transferred,
                                                          const std::filesystem::path& library_folder,
                                                          const download::DownloadMonitor& monitor) {
  const bool virtual_audio = audio::is_nvidia_virtual_audio_offer(offer, bundles_.virtual_audio);
  const bool hd_audio = audio::hd_audio::is_reviewed_offer(offer, bundles_.hd_audio);
  if (!virtual_audio && !hd_audio) return {};
  // `collect_inventory` is empty by default, and calling an empty `std::function` throws, so its
  // absence is turned into an error. Offers that are neither bundle have already returned and need
  // no inventory.
  if (!bundles_.collect_inventory) return fail(kNoBundleInventoryText);
  // The member readers watch a flag; a monitor without one is asked once, here.
  const std::atomic<bool> asked{monitor.cancel_requested()};
  const std::atomic<bool>& cancel = monitor.cancel_flag() != nullptr ? *monitor.cancel_flag() : asked;
  // Read through the locked handle, so the members are those of the file just verified.
  HeldPackageFile file(package.descriptor());
  const audio::BundleTransfer transfer{.bytes = transferred.bytes, .sha256 = transferred.sha256};
  if (virtual_audio) {
    auto inventory = bundles_.collect_inventory();
    if (!inventory) return fail(inventory.error());
    auto checked = audio::verify_nvvad_bundle_members(file, offer, transfer, *inventory, library_folder, cancel, clock_,
                                                      bundles_.virtual_audio);
    if (!checked) return fail(checked.error());
  }
  // Not an else: an offer recognised as both bundles must pass both checks, each with an inventory
  // collected anew.
  if (hd_audio) {
    auto inventory = bundles_.collect_inventory();
    if (!inventory) return fail(inventory.error());
    auto checked =
        audio::verify_hd_audio_bundle_members(file, offer, transfer, *inventory, cancel, clock_, bundles_.hd_audio);
    if (!checked) return fail(checked.error());
  }
  return {};
}

}  // namespace quillet::vendors
