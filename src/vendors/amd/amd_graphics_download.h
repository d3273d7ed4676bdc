#pragma once

// The reviewed AMD graphics download in its two operations: the review, which
// confirms the offer against AMD's current pages, shows AMD's licence and keeps
// the review for 600 seconds, and the download, which takes that review once,
// builds it again from the current pages and devices, and brings the package
// into the vendor package library as a verified, inert file. Nothing installs.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/verified_download.h"
#include "model/operations/plan_results.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "package_library/vendor_transfer.h"
#include "sources/source_downloads.h"
#include "sources/source_host.h"
#include "vendors/amd/amd_graphics_review.h"
#include "vendors/common/reviewed_download.h"
#include "vendors/common/source_operation.h"

namespace quillet::vendors::amd {

inline constexpr SourceOperationRow kReviewAmdGraphicsDownload =
    reviewed_download_review_row("Reviewing the AMD graphics download");
inline constexpr SourceOperationRow kDownloadAmdGraphicsPackage =
    reviewed_download_row("Downloading the reviewed AMD graphics package", "AMD graphics package verified");

inline constexpr std::string_view kAmdGraphicsBackupPolicy =
    "Download only. The AMD package remains inert; no driver is installed and no restart is requested.";
inline constexpr std::string_view kAmdGraphicsSelectionText =
    "The AMD graphics selection is unavailable or excluded. Check the current selection and your exclusions.";
inline constexpr std::string_view kAmdGraphicsReviewUnavailableText =
    "The AMD graphics review is unavailable. Review the current offer again.";
inline constexpr std::string_view kAmdGraphicsCancelledText = "AMD graphics download cancelled";
inline constexpr std::string_view kAmdGraphicsDownloadedText =
    "AMD graphics package downloaded and its publisher verified. No driver was installed.";
inline constexpr std::string_view kAmdGraphicsActivityNotSavedText =
    " The download completed, but Activity could not be saved. Refresh Downloads to inspect the retained package.";

// Nothing, or the refusal when a candidate cannot be downloaded or the user excluded it.
Result<void> select_amd_graphics_download(const AmdGraphicsReview& review, const model::Settings& settings);

// The plan the front-end shows for a review.
model::UpdatePlan amd_graphics_review_plan(const AmdGraphicsReview& review);

// The transfer side: the review and acceptance checked, the review built again
// from the current pages and compared, then the package brought into the library.
Result<package_library::VerifiedVendorPackage> download_reviewed_amd_graphics_package(
    const AmdGraphicsServices& sources, const model::Inventory& inventory, const AmdGraphicsReview& review,
    bool accept_eula, const std::filesystem::path& library_folder, downloads::DownloadMonitor& monitor,
    package_library::VendorTransferContext context);

struct AmdGraphicsDownloadServices {
  const downloads::NetworkPolicy* network = nullptr;
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  package_library::VendorServices* vendor = nullptr;
};

// The AMD graphics reviews and downloads in the reviewed-download frame.
class AmdGraphicsDownloadOperations {
 public:
  explicit AmdGraphicsDownloadOperations(AmdGraphicsDownloadServices services);

  // prepare_graphics_download.
  Result<model::UpdatePlan> review_amd_graphics_download(sources::SourceHost& host, std::string_view offer_id);
  // execute_graphics_download.
  Result<model::OperationResult> download_amd_graphics_package(sources::SourceHost& host, std::string_view plan_id,
                                                               bool accept_eula);

 private:
  AmdGraphicsDownloadServices services_;
  ReviewedDownloads<AmdGraphicsReview, &AmdGraphicsReview::id> downloads_;
};

// The reviewed download as the source "amd-graphics-official" that a restored last scan reaches.
sources::SourceDownload amd_graphics_source_download(AmdGraphicsDownloadOperations& operations);

}  // namespace quillet::vendors::amd
