#pragma once

// The reviewed audio bundles' checks around their library transfer: the
// bundle's pinned digest before anything is fetched, and its members on the
// locked file afterwards, each with a fresh device inventory.

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "model/scan/inventory.h"
#include "vendors/common/vendor_transfer_services.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"

namespace quillet::vendors::nvidia {

inline constexpr std::string_view kNoBundleInventoryText =
    "No device inventory is available to verify the NVIDIA audio bundle; it was not accepted.";

// What the member checks need besides the file: a fresh device inventory for
// each check, and the reviewed facts of the two bundles, which tests replace
// with their own.
struct BundleCheckServices {
  std::function<Result<model::Inventory>()> collect_inventory{};
  AudioBundleFacts virtual_audio = virtual_audio_bundle_facts();
  AudioBundleFacts hd_audio = hd_audio_package_facts();
};

class AudioBundleTransferChecks final : public TransferChecks {
 public:
  explicit AudioBundleTransferChecks(BundleCheckServices bundles) : bundles_(std::move(bundles)) {}

  Result<void> before_transfer(const model::VendorUpdateOffer& offer) override;
  Result<void> check_members(const model::VendorUpdateOffer& offer, const platform::SharedReadFile& package,
                             const package_library::TransferResult& transferred,
                             const std::filesystem::path& library_folder,
                             const downloads::DownloadMonitor& monitor) override;

 private:
  BundleCheckServices bundles_;
  base::SystemMonotonicClock clock_{};
};

// The checks as the one entry of a transfer's list.
std::vector<std::unique_ptr<TransferChecks>> audio_bundle_checks(BundleCheckServices bundles);

}  // namespace quillet::vendors::nvidia
