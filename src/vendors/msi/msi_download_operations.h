#pragma once

// The five operations over the Micro-Star download library: the reviewed
// download of a board offer, the listing that re-derives which offers are
// downloaded, and the reviewed removal of one archive. Each runs in the
// source-operation frame; the reviews they keep live here, apart from every
// other source's.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "model/operations/plan_results.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "sources/source_downloads.h"
#include "sources/source_host.h"
#include "vendors/common/reviewed_download.h"
#include "vendors/common/source_operation.h"
#include "vendors/msi/msi_downloads.h"

namespace quillet::vendors::msi {

inline constexpr SourceOperationRow kReviewMsiDownload =
    reviewed_download_review_row("Reviewing the MSI driver download");
inline constexpr SourceOperationRow kDownloadMsiDriver =
    reviewed_download_row("Downloading the reviewed MSI driver archive", "MSI driver archive verified");
inline constexpr SourceOperationRow kListMsiDownloads{
    .kind = "inspect", .label = "Reading MSI downloads", .can_cancel = false, .success_title = ""};

inline constexpr std::string_view kMsiExcludedText =
    "The MSI selection contains an excluded device or driver version. Check your current exclusions.";
inline constexpr std::string_view kMsiReviewUnavailableText =
    "The MSI review is unavailable. Review the current offer again.";
inline constexpr std::string_view kMsiSelectVerifiedText = "Select a verified MSI download from the current library.";
inline constexpr std::string_view kMsiDownloadedText =
    "The MSI archive was downloaded and the selected driver INF authenticated. No driver was installed.";

// Nothing, or the refusal when the user excluded a device or the driver offered.
Result<void> select_msi_download(const MsiDownloadReview& review, const model::Settings& settings);

// The plan answered for a review, naming the inventory's devices.
model::UpdatePlan msi_review_plan(const MsiDownloadReview& review, const model::Inventory& inventory);

struct MsiDownloadServices {
  const downloads::NetworkPolicy* network = nullptr;
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
};

class MsiDownloadOperations {
 public:
  explicit MsiDownloadOperations(MsiDownloadServices services);

  // prepare_msi_download.
  Result<model::UpdatePlan> review_msi_driver_download(sources::SourceHost& host, std::string_view offer_id);
  // execute_msi_download.
  Result<model::OperationResult> download_msi_driver(sources::SourceHost& host, std::string_view plan_id,
                                                     bool confirmed);
  // msi_download_library.
  Result<std::vector<MsiReceiptCheck>> list_msi_downloads(sources::SourceHost& host);
  // prepare_msi_removal.
  Result<MsiRemovalPlan> review_msi_removal(sources::SourceHost& host, std::string_view file_name);
  // remove_msi_download.
  Result<MsiRemovalResult> remove_reviewed_msi_download(sources::SourceHost& host, std::string_view plan_id,
                                                        bool confirmed);

 private:
  // The kept removal review and the offer its archive was downloaded for.
  struct RemovalSlot {
    MsiRemovalPlan plan{};
    std::string offer_id{};
  };

  MsiLibraryServices library_services(sources::SourceHost& host) const;
  Result<std::vector<MsiReceiptCheck>> list(sources::SourceHost& host);
  Result<MsiRemovalPlan> review_removal(sources::SourceHost& host, std::string_view file_name);
  Result<MsiRemovalResult> remove(sources::SourceHost& host, std::string_view plan_id, bool confirmed);

  MsiDownloadServices services_;
  ReviewedDownloads<MsiDownloadReview, &MsiDownloadReview::id> downloads_;
  std::mutex removal_mutex_{};
  std::optional<RemovalSlot> removal_{};
};

// The library folder inside the application-data folder.
std::filesystem::path msi_library_folder(const sources::SourceHost& host);

// The reviewed driver download as the source "msi-realtek-official" that a restored last scan
// reaches. Micro-Star shows no licence terms: the download takes the user's confirmation of the review.
sources::SourceDownload msi_source_download(MsiDownloadOperations& operations);

}  // namespace quillet::vendors::msi
