/*
 * Turns a reviewed choice of AMD chipset components into a plan for the user and, once accepted,
 * into one download of the shared bundle. A review resolves the chosen offers and builds the plan;
 * the download names that plan and receives the stored review and inventory. Before the transfer
 * the review is rebuilt from the source and must have the same binding. The result is a receipt
 * with an outcome for each chosen component, and nothing is installed.
 */
#include "vendors/amd/amd_chipset_download.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "model/catalog/download_receipt.h"
#include "vendors/amd/amd_chipset.h"
#include "vendors/common/vendor_download_request.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kDownloadedResult = "downloaded";
// Shown because a plan can have several component rows although only one file is fetched.
constexpr std::string_view kSharedDownloadWarning =
    "The selected chipset components share one AMD download. The complete bundle is downloaded once; choosing "
    "components here does not run or customize its installer.";
constexpr std::string_view kDownloadOnlyPolicy =
    "Download and publisher verification only. Automatic installation of this AMD chipset bundle is not available "
    "yet.";

// Keeps the order of the candidates. The same IDs serve to rebuild the review and to fill the
// receipt, so both speak of the same choice.
std::vector<std::string> chosen_ids(const AmdChipsetReview& review) {
  std::vector<std::string> ids;
  for (const model::Update& update : review.candidates) ids.push_back(update.id);
  return ids;
}

}  // namespace

// A single excluded component refuses the whole selection, since the bundle cannot be downloaded
// without it.
Result<void> select_amd_chipset_download(const AmdChipsetReview& review, const model::Settings& settings) {
  for (const model::Update& update : review.candidates) {
    const bool excluded = candidates::excluded_by_settings(update, settings);
    if (excluded) return fail(kAmdChipsetExcludedText);
  }
  return {};
}

// Gives one row per chosen component, with the names and current versions of its devices taken
// from the inventory.
model::UpdatePlan amd_chipset_review_plan(const AmdChipsetReview& review, const model::Inventory& inventory) {
  model::UpdatePlan plan = reviewed_download_plan(review, kDownloadOnlyPolicy);
  // Replaces whatever warnings the shared plan builder set, so the policy text appears once here.
  plan.warnings = {std::string(kSharedDownloadWarning), std::string(kDownloadOnlyPolicy)};
  for (const model::Update& update : review.candidates) {
    std::vector<std::string> names;
    std::set<std::string> versions;
    for (const model::Device& device : inventory.devices) {
      if (std::ranges::find(update.device_ids, device.id) == update.device_ids.end()) continue;
      // Unlike the versions, names are not merged: two devices with the same name are both listed.
      names.push_back(device.name);
      if (device.driver_version) versions.insert(*device.driver_version);
    }
    std::string current;
    for (const std::string& version : versions) current += (current.empty() ? "" : ", ") + version;
    // The licence text goes only into a row added while the plan has none, so it is not repeated
    // for components sharing the bundle. The byte size is 0 because the review offers the size
    // only as display text, which goes into the details.
    plan.updates.push_back(model::PlanUpdate{
        .id = update.id,
        .name = update.title,
        .device_names = std::move(names),
        .current_version = std::move(current),
        .target_version = update.version,
        .source = std::string(kAmdChipsetSourceId),
        .can_install = false,
        .eula_text = plan.updates.empty() ? std::optional<std::string>(review.licence_text) : std::nullopt,
        .size_bytes = 0,
        .download_details = model::DownloadDetails{.size_label = review.offer.size_display,
                                                   .release_date = review.offer.release_date,
                                                   .channel = "AMD Chipset Software " + review.offer.available_version},
        .device_ids = update.device_ids});
  }
  return plan;
}

// Hands the shared transfer routine the checks for this source, then downloads the offer. The
// steps refer to this function's locals and arguments, so they must not be kept beyond the call.
Result<package_library::VerifiedVendorPackage> transfer_amd_chipset_bundle(
    const model::Inventory& inventory, const AmdChipsetReview& review, bool accept_eula,
    const std::filesystem::path& library_folder, downloads::DownloadMonitor& monitor, const AmdChipsetServices& sources,
    package_library::VendorTransferContext context) {
  // Acceptance is judged against this clock's time when the check runs, not when the steps are
  // built.
  base::WallClock& clock = context.library.clock;
  const std::vector<std::string> ids = chosen_ids(review);
  // The rebuild reads the same IDs again for the same inventory. Comparing bindings catches a
  // source that changed after the user saw the review, which then ends with the changed text.
  const ReviewedTransferSteps<AmdChipsetReview> steps{
      .check_acceptance = [&] { return check_amd_review_acceptance(review, accept_eula, clock.now_unix_seconds()); },
      .cancel_requested = [&] { return monitor.cancel_requested(); },
      .cancelled_text = kAmdChipsetCancelledText,
      .rebuild = [&] { return read_amd_chipset_license(inventory, ids, sources); },
      .unchanged = [&](const AmdChipsetReview& fresh) { return fresh.binding == review.binding; },
      .changed_text = kAmdChipsetChangedText};
  // The download takes its offer from the freshly rebuilt review, not from the stored one.
  return transfer_reviewed_package(steps, [&](const AmdChipsetReview& fresh) {
    return package_library::download_vendor_offer(fresh.offer, library_folder, monitor, context);
  });
}

// The download steps read collect_inventory from services_, not from the moved-from argument, so
// services_ must be declared before downloads_ in the class.
AmdChipsetDownloadOperations::AmdChipsetDownloadOperations(AmdChipsetDownloadServices services)
    : services_(std::move(services)),
      downloads_(ReviewedDownloadSteps<AmdChipsetReview>{.review_row = kReviewAmdChipsetDownload,
                                                         .download_row = kDownloadAmdChipsetBundle,
                                                         .unavailable_text = kAmdChipsetReviewUnavailableText,
                                                         .collect_inventory = services_.collect_inventory,
                                                         .select = select_amd_chipset_download,
                                                         .plan = amd_chipset_review_plan}) {}

Result<model::UpdatePlan> AmdChipsetDownloadOperations::review_amd_chipset_download(sources::SourceHost& host,
                                                                                    std::span<const std::string> ids) {
  // The callback runs with the inventory that the shared review step supplies, so the chosen IDs
  // are resolved against the same devices the plan describes.
  return downloads_.review(host, [&](const model::Inventory& inventory) {
    const AmdReviewServices resolve{.check = {.network = *services_.network, .clock = host.clock()},
                                    .uuids = host.uuids()};
    return resolve_amd_chipset_review(inventory, ids, resolve);
  });
}

Result<model::OperationResult> AmdChipsetDownloadOperations::download_amd_chipset_bundle(sources::SourceHost& host,
                                                                                         std::string_view plan_id,
                                                                                         bool accept_eula) {
  const auto transfer = [&](const AmdChipsetReview& review, const model::Inventory& inventory,
                            downloads::DownloadMonitor& monitor) -> Result<DownloadReceipt> {
    // Carries the host's cancel flag, so the source reads made while rebuilding the review can see
    // a cancellation.
    const AmdChipsetServices sources{
        .network = *services_.network, .clock = host.clock(), .cancel = &host.cancel_token().flag()};
    auto package = transfer_amd_chipset_bundle(inventory, review, accept_eula,
                                               host.app_data_dir() / model::package_library::kPackageFolderName,
                                               monitor, sources, vendor_transfer_context(host, *services_.vendor));
    if (!package) return fail(package.error());
    // The history's entry carries the digest; the answer says what happened.
    const std::string digest = " SHA-256: " + package->sha256;
    // The digest goes into both the detail tail and the not-saved suffix, so it is still reported
    // when the activity entry cannot be saved.
    DownloadReceipt receipt{.staged_ids = chosen_ids(review),
                            .message = std::string(kAmdChipsetDownloadedText),
                            .detail_tail = digest,
                            .not_saved_suffix = digest + std::string(kActivityNotSavedSuffix)};
    // Added after the component IDs: the staged list then names the chosen components and the one
    // package that holds them. The package gets no outcome of its own below.
    receipt.staged_ids.push_back(package->offer_id);
    for (const model::Update& update : review.candidates) {
      receipt.updates.push_back(
          model::UpdateOutcome{.id = update.id, .title = update.title, .result = std::string(kDownloadedResult)});
    }
    return receipt;
  };
  return downloads_.download(host, plan_id, {}, transfer);
}

// Both callbacks hold a reference to the operations object, which must outlive the returned value.
sources::SourceDownload amd_chipset_source_download(AmdChipsetDownloadOperations& operations) {
  return {.review =
              [&operations](sources::SourceHost& host, std::string_view offer_id) {
                // This entry point reviews one offer at a time, so the list always has a single
                // ID.
                const std::vector<std::string> ids{std::string(offer_id)};
                return operations.review_amd_chipset_download(host, ids);
              },
          .download =
              [&operations](sources::SourceHost& host, std::string_view review_id, sources::UserConsent consent) {
                return operations.download_amd_chipset_bundle(host, review_id, consent.licence_accepted);
              }};
}

}  // namespace quillet::vendors::amd
