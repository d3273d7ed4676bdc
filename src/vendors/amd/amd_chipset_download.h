#pragma once

// The reviewed AMD chipset download in its two operations: the review of the
// chosen components, which shows AMD's chipset licence and keeps the review for
// 600 seconds, and the download, which takes that review once, builds it again
// from the current state and brings the one shared bundle into the vendor
// package library as a verified, inert file. Nothing is installed.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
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
#include "vendors/amd/amd_chipset_review.h"
#include "vendors/common/reviewed_download.h"
#include "vendors/common/source_operation.h"

namespace quillet::vendors::amd {

inline constexpr SourceOperationRow kReviewAmdChipsetDownload =
    reviewed_download_review_row("Reviewing the AMD chipset download");
inline constexpr SourceOperationRow kDownloadAmdChipsetBundle =
    reviewed_download_row("Downloading the reviewed AMD chipset package", "AMD chipset package verified");

inline constexpr std::string_view kAmdChipsetExcludedText =
    "The AMD selection contains an excluded component. Check your current exclusions.";
inline constexpr std::string_view kAmdChipsetReviewUnavailableText =
    "The AMD review is unavailable. Review the current components again.";
inline constexpr std::string_view kAmdChipsetCancelledText = "AMD download cancelled.";
inline constexpr std::string_view kAmdChipsetChangedText =
    "The AMD package, selected devices or license changed after review. Review again; no transfer was started.";
inline constexpr std::string_view kAmdChipsetDownloadedText =
    "The AMD chipset bundle was downloaded once and its publisher verified. No driver was installed.";

// Nothing, or the refusal when a chosen component lies on an ignored device or is excluded.
Result<void> select_amd_chipset_download(const AmdChipsetReview& review, const model::Settings& settings);

// The plan the front-end shows: one entry per chosen component.
model::UpdatePlan amd_chipset_review_plan(const AmdChipsetReview& review, const model::Inventory& inventory);

// Everything the two operations reach beyond the source host.
struct AmdChipsetDownloadServices {
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  const downloads::NetworkPolicy* network = nullptr;
  package_library::VendorServices* vendor = nullptr;
};

// The transfer side: the acceptance checked, the review built again and its
// binding compared, then the bundle brought into the library.
Result<package_library::VerifiedVendorPackage> transfer_amd_chipset_bundle(
    const model::Inventory& inventory, const AmdChipsetReview& review, bool accept_eula,
    const std::filesystem::path& library_folder, downloads::DownloadMonitor& monitor, const AmdChipsetServices& sources,
    package_library::VendorTransferContext context);

// The AMD chipset reviews and downloads in the reviewed-download frame.
class AmdChipsetDownloadOperations {
 public:
  explicit AmdChipsetDownloadOperations(AmdChipsetDownloadServices services);

  // prepare_chipset_download.
  Result<model::UpdatePlan> review_amd_chipset_download(sources::SourceHost& host, std::span<const std::string> ids);
  // execute_chipset_download.
  Result<model::OperationResult> download_amd_chipset_bundle(sources::SourceHost& host, std::string_view plan_id,
                                                             bool accept_eula);

 private:
  AmdChipsetDownloadServices services_;
  ReviewedDownloads<AmdChipsetReview, &AmdChipsetReview::id> downloads_;
};

// The reviewed bundle download as the source "amd-chipset-official" that a restored last scan
// reaches; a saved offer is reviewed as a selection of one.
sources::SourceDownload amd_chipset_source_download(AmdChipsetDownloadOperations& operations);

}  // namespace quillet::vendors::amd
