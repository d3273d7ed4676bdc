#pragma once

// The reviewed Intel download in two steps. The review confirms the chosen
// offer against a fresh inventory and Intel's current answer and binds it to
// the machine, the device and the package facts for ten minutes; the download
// takes that review once, checks it again, repeats the fresh look and only
// then transfers: the Ethernet archive into a folder the user chose, or an
// Intel installer into the vendor package library. Nothing is installed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "model/operations/plan_results.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "model/scan/vendor_offer.h"
#include "package_library/vendor_transfer.h"
#include "sources/source_downloads.h"
#include "sources/source_host.h"
#include "vendors/common/reviewed_download.h"
#include "vendors/common/source_operation.h"
#include "vendors/intel/intel_ethernet_archive.h"
#include "vendors/intel/intel_offers.h"
#include "vendors/intel/intel_updates.h"

namespace quillet::vendors::intel {

inline constexpr std::uint64_t kIntelReviewSeconds = 600;
inline constexpr std::size_t kEthernetOfferIdBytes = 86;
inline constexpr std::size_t kCatalogOfferIdBytes = 77;

inline constexpr std::string_view kChooseIntelOfferText = "Choose a current Intel offer";
inline constexpr std::string_view kInvalidIntelOfferIdText = "Invalid Intel offer identity";
inline constexpr std::string_view kEthernetChangedText = "The Intel Ethernet device or driver has changed. Scan again.";
inline constexpr std::string_view kCatalogOfferGoneText =
    "This Intel package is no longer a confirmed offer. Scan again.";
inline constexpr std::string_view kPackageFactsGoneText =
    "Intel's size and SHA-1 for this package are unavailable. Scan again.";
inline constexpr std::string_view kIntelDeviceGoneText = "The Intel device is no longer present";
inline constexpr std::string_view kInvalidIntelReviewIdText = "Invalid Intel review identity";
inline constexpr std::string_view kIntelConfirmationText =
    "A current Intel download review and your confirmation are required.";
inline constexpr std::string_view kIntelPolicyText = "The Intel offer and its download verification policy disagree.";
inline constexpr std::string_view kIntelCancelledText = "Intel download cancelled";
inline constexpr std::string_view kIntelChangedAfterReviewText =
    "The Intel package or device changed after review. Review again; no transfer was started.";
inline constexpr std::string_view kIntelDestinationText = "Invalid Intel package destination.";
inline constexpr std::string_view kIntelSelectionText =
    "The Intel selection is unavailable or excluded. Check the current selection and your exclusions.";
inline constexpr std::string_view kIntelReviewUnavailableText =
    "The Intel review is unavailable. Review the current offer again.";
inline constexpr std::string_view kIntelActivityNotSavedText =
    " The download completed, but Activity could not be saved.";
inline constexpr std::string_view kIntelFolderTitle = "Choose where to save the Intel Ethernet ZIP";

inline constexpr SourceOperationRow kReviewIntelDownload = reviewed_download_review_row("Reviewing the Intel download");
inline constexpr SourceOperationRow kDownloadIntelPackage =
    reviewed_download_row("Downloading the reviewed Intel package", "Intel package verified");

struct IntelDownloadReview {
  // A version-4 UUID in canonical form; the execute command's plan identity.
  std::string id{};
  model::VendorUpdateOffer offer{};
  // 64 lower-case hexadecimal digits.
  std::string binding{};
  // Present for a catalog offer only.
  std::optional<IntelPackageFacts> package_facts{};
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
};

// The SHA-256 of [machine, device, offer, digest, size] in compact JSON, the
// offer's check time left out, or the writer's failure.
Result<std::string> encode_intel_binding_identity(const model::Machine& machine, const model::Device& device,
                                                  const model::VendorUpdateOffer& offer, std::string_view digest,
                                                  std::uint64_t size);

bool is_reviewable_intel_offer(const model::VendorUpdateOffer& offer);

// What the review reaches: Intel's answer now, the pinned Ethernet archive, the clock and identities.
struct IntelReviewSources {
  // evaluate_official_vendor_metadata over an inventory.
  std::function<IntelCheck(const model::Inventory&)> check{};
  const IntelEthernetKitFacts* ethernet = &intel_ethernet_kit_facts();
  base::WallClock* clock = nullptr;
  base::UuidSource* uuids = nullptr;
};

Result<IntelDownloadReview> prepare_intel_download_review(const model::Inventory& inventory, std::string_view offer_id,
                                                          const IntelReviewSources& sources);

Result<void> check_intel_download_review(const IntelDownloadReview& review, bool confirmed, std::uint64_t now,
                                         const IntelEthernetKitFacts& ethernet = intel_ethernet_kit_facts());

// The review under the name the operations know it by.
inline Result<IntelDownloadReview> resolve_intel_download_review(const model::Inventory& inventory,
                                                                 std::string_view offer_id,
                                                                 const IntelReviewSources& sources) {
  return prepare_intel_download_review(inventory, offer_id, sources);
}

// What the transfer reaches beyond the review.
struct IntelTransferContext {
  const IntelReviewSources& sources;
  const downloads::NetworkPolicy& network;
  const std::atomic<bool>& cancel;
  // The archive's progress; the catalog download reports through `monitor`.
  EthernetProgress progress{};
  downloads::DownloadMonitor& monitor;
  package_library::VendorServices& vendor;
};

using IntelTransferResult = std::variant<SavedEthernetZip, package_library::VerifiedVendorPackage>;

Result<IntelTransferResult> run_intel_download(const model::Inventory& inventory, const IntelDownloadReview& review,
                                               bool confirmed, const std::filesystem::path& library_folder,
                                               const std::optional<std::filesystem::path>& destination,
                                               const IntelTransferContext& context);

// Nothing, or the refusal when the offer cannot be downloaded or the user excluded it.
Result<void> select_intel_download(const IntelDownloadReview& review, const model::Settings& settings);

model::UpdatePlan intel_review_plan(const IntelDownloadReview& review,
                                    const IntelEthernetKitFacts& ethernet = intel_ethernet_kit_facts());

// Everything the two operations reach beyond the source host.
struct IntelDownloadServices {
  IntelReviewSources sources{};
  const downloads::NetworkPolicy* network = nullptr;
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  // The folder picker; its refusal text ends the download.
  std::function<Result<std::filesystem::path>(std::string_view title)> pick_folder{};
  package_library::VendorServices* vendor = nullptr;
};

// The Intel reviews and downloads in the reviewed-download frame.
class IntelDownloadOperations {
 public:
  explicit IntelDownloadOperations(IntelDownloadServices services);

  // prepare_intel_download.
  Result<model::UpdatePlan> review_intel_download(sources::SourceHost& host, std::string_view offer_id);
  // execute_intel_download. The folder is asked for before the operation is
  // begun, so that no other operation waits behind an open dialog.
  Result<model::OperationResult> download_intel_package(sources::SourceHost& host, std::string_view plan_id,
                                                        bool confirmed);

 private:
  IntelDownloadServices services_;
  ReviewedDownloads<IntelDownloadReview, &IntelDownloadReview::id> downloads_;
};

// The reviewed download as the source "intel-official" that a restored last scan reaches. Intel
// shows no licence terms: the download takes the user's confirmation of the review.
sources::SourceDownload intel_source_download(IntelDownloadOperations& operations);

}  // namespace quillet::vendors::intel
