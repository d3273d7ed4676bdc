#pragma once

// Which package address a vendor offer may be downloaded from, decided by the
// rule of the source that registered the offer's identity and names its vendor, and the services the
// package library's transfer asks of the vendor sources: that policy, the
// request that follows redirects under it, and the member checks of the
// reviewed NVIDIA audio bundles.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/package_hosts.h"
#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"
#include "package_library/vendor_transfer.h"
#include "vendors/common/vendor_download_request.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"

namespace quillet::vendors {

inline constexpr std::string_view kNoBundleInventoryText =
    "No device inventory is available to verify the NVIDIA audio bundle; it was not accepted.";

// The policy for this offer applied to `address` (its package address or a redirect target).
Result<download::PackageUrl> check_vendor_download_address(const model::VendorUpdateOffer& offer,
                                                           std::string_view address);

// What the bundle member checks need besides the file: a fresh device
// inventory for each check, and the reviewed facts of the two bundles, which
// tests replace with their own.
struct BundleCheckServices {
  std::function<Result<model::Inventory>()> collect_inventory{};
  ::quillet::vendors::nvidia::AudioBundleFacts virtual_audio = ::quillet::vendors::nvidia::virtual_audio_bundle_facts();
  ::quillet::vendors::nvidia::AudioBundleFacts hd_audio = ::quillet::vendors::nvidia::hd_audio_package_facts();
};

// The transfer's vendor services over the real network: the address policy, the
// redirecting request and the bundle member checks.
class OfficialVendorServices final : public download::VendorServices {
 public:
  OfficialVendorServices(const download::NetworkPolicy& network, BundleCheckServices bundles)
      : network_(network), bundles_(std::move(bundles)) {}

  Result<void> check_vendor_download_address(const model::VendorUpdateOffer& offer) override;
  Result<std::unique_ptr<download::VendorResponse>> open_vendor_download_response(
      const model::VendorUpdateOffer& offer, const download::DownloadMonitor& monitor) override;
  Result<void> check_bundle_members(const model::VendorUpdateOffer& offer, const platform::SharedReadFile& package,
                                    const download::TransferResult& transferred,
                                    const std::filesystem::path& library_folder,
                                    const download::DownloadMonitor& monitor) override;

 private:
  const download::NetworkPolicy& network_;
  BundleCheckServices bundles_;
  base::SystemMonotonicClock clock_{};
};

}  // namespace quillet::vendors
