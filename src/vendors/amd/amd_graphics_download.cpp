/*
 * Carries an AMD graphics offer from review to a stored package in two separate operations. The
 * review resolves the offer against current pages and yields a plan with the licence text; the
 * download takes a plan id, rebuilds the review and transfers the package only if the binding is
 * unchanged. The operations class supplies the AMD-specific steps to the shared reviewed-download
 * frame, which keeps the reviews between the two calls. The last function exposes both operations
 * as callbacks for the source list.
 */
#include "vendors/amd/amd_graphics_download.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "model/catalog/download_receipt.h"
#include "vendors/amd/offer_binding.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kGraphicsDownloadedResult = "downloaded";

}  // namespace

// One refused candidate refuses the whole review, and so does an empty list. A candidate marked
// installable is refused too, because this path only downloads. The settings are consulted here,
// so an exclusion applies even to an offer the scan already listed.
Result<void> select_amd_graphics_download(const AmdGraphicsReview& review, const model::Settings& settings) {
  const auto refused = [&](const model::Update& update) {
    return !update.can_download || update.can_install || update.source != kAmdGraphicsSourceId ||
           update.device_ids.empty() || candidates::excluded_by_settings(update, settings);
  };
  if (review.candidates.empty() || std::ranges::any_of(review.candidates, refused))
    return fail(kAmdGraphicsSelectionText);
  return {};
}

model::UpdatePlan amd_graphics_review_plan(const AmdGraphicsReview& review) {
  const model::VendorUpdateOffer& offer = review.offer;
  model::UpdatePlan plan = reviewed_download_plan(review, kAmdGraphicsBackupPolicy);
  add_offer_warnings(plan, offer);
  model::PlanUpdate update = offer_plan_update(offer, kAmdGraphicsSourceId);
  // Set here from the review because the licence text is a field of the review and not of the
  // offer.
  update.eula_text = review.licence_text;
  update.download_details = model::DownloadDetails{
      .size_label = offer.size_display,
      .release_date = offer.release_date,
      .channel = "AMD Software: Adrenalin Edition " + offer.available_version + " · Recommended"};
  plan.updates.push_back(std::move(update));
  return plan;
}

Result<package_library::VerifiedVendorPackage> download_reviewed_amd_graphics_package(
    const AmdGraphicsServices& sources, const model::Inventory& inventory, const AmdGraphicsReview& review,
    bool accept_eula, const std::filesystem::path& library_folder, downloads::DownloadMonitor& monitor,
    package_library::VendorTransferContext context) {
  // The steps below capture this reference, the review and the monitor by reference, so they are
  // valid only during this call.
  base::WallClock& clock = context.library.clock;
  const ReviewedTransferSteps<AmdGraphicsReview> steps{
      .check_acceptance = [&]() -> Result<void> {
        // Uses the time of this call and not that of the review, so a window that ran out in
        // between can be noticed. The value of a successful check is dropped; only the refusal
        // matters.
        auto accepted = check_amd_graphics_review_acceptance(review, accept_eula, clock.now_unix_seconds());
        if (!accepted) return fail(accepted.error());
        return {};
      },
      .cancel_requested = [&] { return monitor.cancel_requested(); },
      .cancelled_text = kAmdGraphicsCancelledText,
      .rebuild = [&] { return fetch_amd_graphics_license(inventory, review.offer.id, sources); },
      .unchanged = [&](const AmdGraphicsReview& fresh) { return fresh.binding == review.binding; },
      .changed_text = kAmdGraphicsBindingChangedText};
  return transfer_reviewed_package(steps, [&](const AmdGraphicsReview& fresh) {
    // The transfer works from the rebuilt offer, not from the one stored in the review.
    return package_library::vendor_download_body(fresh.offer, library_folder, monitor, context);
  });
}

// services_ must stay declared before downloads_ in the class: members are initialised in
// declaration order, and the steps copy collect_inventory out of services_ after the argument has
// been moved into it.
AmdGraphicsDownloadOperations::AmdGraphicsDownloadOperations(AmdGraphicsDownloadServices services)
    : services_(std::move(services)),
      downloads_(ReviewedDownloadSteps<AmdGraphicsReview>{
          .review_row = kReviewAmdGraphicsDownload,
          .download_row = kDownloadAmdGraphicsPackage,
          .unavailable_text = kAmdGraphicsReviewUnavailableText,
          .collect_inventory = services_.collect_inventory,
          .select = select_amd_graphics_download,
          .plan = [](const AmdGraphicsReview& review, const model::Inventory&) {
            return amd_graphics_review_plan(review);
          }}) {}

Result<model::UpdatePlan> AmdGraphicsDownloadOperations::review_amd_graphics_download(sources::SourceHost& host,
                                                                                      std::string_view offer_id) {
  return downloads_.review(host, [&](const model::Inventory& inventory) {
    // The review passes no cancel flag, so the pointer keeps its null default; the download below
    // passes the host's flag.
    const AmdGraphicsServices sources{.network = *services_.network, .clock = host.clock()};
    return resolve_amd_graphics_review(inventory, offer_id, sources, host.uuids());
  });
}

Result<model::OperationResult> AmdGraphicsDownloadOperations::download_amd_graphics_package(sources::SourceHost& host,
                                                                                            std::string_view plan_id,
                                                                                            bool accept_eula) {
  // Handed to the frame, which supplies the stored review and an inventory. The inventory lets the
  // review be rebuilt for the devices as they are at download time.
  const auto transfer = [&](const AmdGraphicsReview& review, const model::Inventory& inventory,
                            downloads::DownloadMonitor& monitor) -> Result<DownloadReceipt> {
    const AmdGraphicsServices sources{
        .network = *services_.network, .clock = host.clock(), .cancel = &host.cancel_token().flag()};
    auto package = download_reviewed_amd_graphics_package(
        sources, inventory, review, accept_eula, host.app_data_dir() / model::package_library::kPackageFolderName,
        monitor, vendor_transfer_context(host, *services_.vendor));
    if (!package) return fail(package.error());
    // The outcome takes its id from the verified package and its title from the review the user
    // saw. The extra suffix is separate text for the case where the download succeeded but the
    // activity record did not.
    return DownloadReceipt{
        .staged_ids = {package->offer_id},
        .message = std::string(kAmdGraphicsDownloadedText),
        .detail_tail = " SHA-256: " + package->sha256,
        .not_saved_suffix = std::string(kAmdGraphicsActivityNotSavedText),
        .updates = {model::UpdateOutcome{
            .id = package->offer_id, .title = review.offer.title, .result = std::string(kGraphicsDownloadedResult)}}};
  };
  return downloads_.download(host, plan_id, {}, transfer);
}

// Both callbacks hold operations by reference, so it must outlive the returned value. They must
// also share one object, because the download looks up a review that the first callback stored
// there.
sources::SourceDownload amd_graphics_source_download(AmdGraphicsDownloadOperations& operations) {
  return {.review = [&operations](
                        sources::SourceHost& host,
                        std::string_view offer_id) { return operations.review_amd_graphics_download(host, offer_id); },
          .download =
              [&operations](sources::SourceHost& host, std::string_view review_id, sources::UserConsent consent) {
                // Only the licence consent is passed on.
                return operations.download_amd_graphics_package(host, review_id, consent.licence_accepted);
              }};
}

}  // namespace quillet::vendors::amd
