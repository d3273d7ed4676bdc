#pragma once

// The reviewed NVIDIA download in its two operations: the review, which
// rechecks the offer, shows the current licence and keeps the review for 600
// seconds, and the download, which takes that review once, checks it again
// against the current offer, devices and licence, and brings the package into
// the vendor package library as a verified, inert file. Neither runs an
// installer or changes a driver.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/verified_download.h"
#include "model/operations/plan_results.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"
#include "package_library/vendor_transfer.h"
#include "sources/source_downloads.h"
#include "sources/source_host.h"
#include "vendors/common/reviewed_download.h"
#include "vendors/common/source_operation.h"
#include "vendors/nvidia/nvidia_review.h"

namespace quillet::vendors::nvidia {

inline constexpr SourceOperationRow kReviewNvidiaDownload =
    reviewed_download_review_row("Reviewing the current NVIDIA download");
inline constexpr SourceOperationRow kDownloadNvidiaInstaller =
    reviewed_download_row("Downloading the reviewed NVIDIA package", "NVIDIA package verified");

inline constexpr std::string_view kNvidiaPlanSource = "nvidia-official";
inline constexpr std::string_view kNvidiaBackupPolicy =
    "Download only. The NVIDIA installer is verified and saved as an inert package. No drivers are installed and no "
    "restart is requested.";
inline constexpr std::string_view kOfferExcludedText =
    "The NVIDIA offer is unavailable or excluded. Check the current selection and your exclusions.";
inline constexpr std::string_view kReviewUnavailableText =
    "The NVIDIA review is unavailable. Review the current offer again.";

// What the NVIDIA offer's own rules give, from the NVIDIA source.
struct NvidiaOfferRules {
  // nvidia_offer_to_candidate.
  std::function<model::Update(const model::VendorUpdateOffer&)> to_candidate{};
  // nvidia_offer_label.
  std::function<std::string(const model::VendorUpdateOffer&)> label{};
  // nvidia_offer_display_version.
  std::function<std::string(const model::VendorUpdateOffer&)> display_version{};
  // Nothing, or why this build cannot verify the offer's package (check_audio_bundle_digest);
  // none checks nothing.
  std::function<Result<void>(const model::VendorUpdateOffer&)> check_package_digest{};
};

// Nothing, or the refusal when the offer cannot be downloaded or the user excluded it.
Result<void> select_nvidia_offer(const model::VendorUpdateOffer& offer, const model::Settings& settings,
                                 const NvidiaOfferRules& rules);

// The plan the front-end shows for a review; a package this build cannot
// verify is said so first.
model::UpdatePlan nvidia_review_plan(const NvidiaDownloadReview& review, const NvidiaOfferRules& rules);

// The transfer side (the operations' transfer_nvidia_package): the review and acceptance checked, the offer, licence
// and binding rebuilt and compared, then the package brought into the library.
Result<package_library::VerifiedVendorPackage> download_reviewed_nvidia_package(
    const NvidiaReviewSources& lookup, const model::Inventory& inventory, const NvidiaDownloadReview& review,
    bool accept_eula, const std::filesystem::path& library_folder, downloads::DownloadMonitor& monitor,
    package_library::VendorTransferContext context);

// Everything the two operations reach beyond the source host.
struct NvidiaDownloadServices {
  NvidiaReviewSources lookup{};
  NvidiaOfferRules rules{};
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  package_library::VendorServices* vendor = nullptr;
};

// The NVIDIA reviews and downloads in the reviewed-download frame.
class NvidiaDownloadOperations {
 public:
  explicit NvidiaDownloadOperations(NvidiaDownloadServices services);

  // prepare_vendor_download.
  Result<model::UpdatePlan> review_nvidia_download(sources::SourceHost& host, std::string_view offer_id);
  // execute_vendor_download.
  Result<model::OperationResult> download_nvidia_installer(sources::SourceHost& host, std::string_view plan_id,
                                                           bool accept_eula);

 private:
  NvidiaDownloadServices services_;
  ReviewedDownloads<NvidiaDownloadReview, &NvidiaDownloadReview::id> downloads_;
};

// The reviewed download as the source "nvidia-official" that a restored last scan reaches.
sources::SourceDownload nvidia_source_download(NvidiaDownloadOperations& operations);

}  // namespace quillet::vendors::nvidia
