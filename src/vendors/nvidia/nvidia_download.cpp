/*
 * Reviews an NVIDIA offer and later downloads the package that was reviewed. A review turns the
 * offer and licence into a plan for the user; the download rebuilds the offer, licence and device
 * binding and goes on when the binding equals the one stored in the review.
 * NvidiaDownloadOperations joins these steps to the shared download frame through callbacks, and
 * the offer's own rules arrive as functions in NvidiaOfferRules. The package is saved and no
 * installer is run.
 */
#include "vendors/nvidia/nvidia_download.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "candidates/update_identity.h"
#include "model/catalog/download_receipt.h"
#include "vendors/common/vendor_download_request.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kNvidiaDownloadedResult = "downloaded";

std::string nvidia_download_message(const model::VendorUpdateOffer& offer, std::string_view sha256) {
  return "NVIDIA " + offer.available_version +
         " downloaded and its Authenticode publisher verified. SHA-256: " + std::string(sha256) +
         ". Saved as an inert package; no installer was started.";
}

// What the transfer's fresh look finds: the offer now and its binding.
struct FreshOffer {
  model::VendorUpdateOffer offer{};
  std::string binding{};
};

// This rule is optional, so an empty function counts as a pass. The other rules in
// NvidiaOfferRules are called without such a test and must be set.
Result<void> check_package_digest(const model::VendorUpdateOffer& offer, const NvidiaOfferRules& rules) {
  if (!rules.check_package_digest) return {};
  return rules.check_package_digest(offer);
}

}  // namespace

// Works on the candidate form of the offer, because the exclusion settings are applied to a
// model::Update. An offer with no device IDs is refused too, and the three causes share one text.
Result<void> select_nvidia_offer(const model::VendorUpdateOffer& offer, const model::Settings& settings,
                                 const NvidiaOfferRules& rules) {
  const model::Update update = rules.to_candidate(offer);
  const bool excluded =
      !update.can_download || update.device_ids.empty() || candidates::excluded_by_settings(update, settings);
  if (excluded) return fail(kOfferExcludedText);
  return {};
}

// Builds the plan from the stored review without looking anything up again, so the user sees the
// offer and licence text that the binding was made for.
model::UpdatePlan nvidia_review_plan(const NvidiaDownloadReview& review, const NvidiaOfferRules& rules) {
  const model::VendorUpdateOffer& offer = review.offer;
  const std::string label = rules.label(offer);
  model::UpdatePlan plan = reviewed_download_plan(review, kNvidiaBackupPolicy);
  // A failed digest check does not stop the review; its text becomes a warning ahead of those
  // added below. The same check is handed to the download, which is where it can refuse.
  if (auto known = check_package_digest(offer, rules); !known) plan.warnings.push_back(known.error().text);
  plan.warnings.push_back("NVIDIA " + label + " · released " + offer.release_date + " · advertised size " +
                          offer.size_display + " (rounded)");
  plan.warnings.push_back(offer.hardware_match);
  plan.warnings.push_back(offer.os_match);
  plan.warnings.insert(plan.warnings.end(), review.notes.begin(), review.notes.end());
  plan.warnings.insert(plan.warnings.end(), offer.caveats.begin(), offer.caveats.end());
  model::PlanUpdate update = offer_plan_update(offer, kNvidiaPlanSource);
  update.current_version = offer.installed_display_version;
  update.target_version = rules.display_version(offer);
  update.eula_text = review.license_text;
  update.download_details =
      model::DownloadDetails{.size_label = "About " + offer.size_display + " (manufacturer estimate)",
                             .release_date = offer.release_date,
                             .channel = label};
  plan.updates.push_back(std::move(update));
  return plan;
}

// The steps hold references to this function's arguments and locals, so they must be used before
// it returns, as transfer_reviewed_package does here.
Result<package_library::VerifiedVendorPackage> download_reviewed_nvidia_package(
    const NvidiaReviewSources& lookup, const model::Inventory& inventory, const NvidiaDownloadReview& review,
    bool accept_eula, const std::filesystem::path& library_folder, downloads::DownloadMonitor& monitor,
    package_library::VendorTransferContext context) {
  // Acceptance is judged by the library context's clock, read when the check runs and not when the
  // steps are built.
  base::WallClock& clock = context.library.clock;
  const ReviewedTransferSteps<FreshOffer> steps{
      .check_acceptance = [&] { return check_nvidia_review_acceptance(review, accept_eula, clock.now_unix_seconds()); },
      .cancel_requested = [&] { return monitor.cancel_requested(); },
      .cancelled_text = package_library::kVendorCancelledText,
      .rebuild = [&]() -> Result<FreshOffer> {
        // The offer is looked up again by its ID, so a withdrawn offer ends the transfer with the
        // lookup's own error.
        auto offer = lookup.recheck_offer(inventory, review.offer.id);
        if (!offer) return fail(offer.error());
        auto licence = fetch_nvidia_licence(lookup);
        if (!licence) return fail(licence.error());
        // The binding is worked out from the inventory, the fresh offer and the fresh licence
        // together. Comparing it with review.binding is what ties the download to what the user
        // saw, so all three inputs must be current ones.
        auto binding = resolve_nvidia_offer_devices(inventory, *offer, *licence);
        if (!binding) return fail(binding.error());
        return FreshOffer{.offer = std::move(*offer), .binding = std::move(*binding)};
      },
      .unchanged = [&](const FreshOffer& fresh) { return fresh.binding == review.binding; },
      .changed_text = kReviewChangedText};
  return transfer_reviewed_package(
      steps, [&](const FreshOffer& fresh) -> Result<package_library::VerifiedVendorPackage> {
        // Rebuilding can take a while, so cancellation is asked about once more before the package
        // transfer begins.
        if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
        // Uses the fresh offer and not the stored one, so the transfer starts from what was just
        // rechecked.
        return package_library::vendor_download_body(fresh.offer, library_folder, monitor, context);
      });
}

// services_ is declared before downloads_ and so is initialised first, which the copy of
// collect_inventory relies on. The callbacks keep `this`, so the object has to stay at its address
// while downloads_ is in use.
NvidiaDownloadOperations::NvidiaDownloadOperations(NvidiaDownloadServices services)
    : services_(std::move(services)),
      downloads_(ReviewedDownloadSteps<NvidiaDownloadReview>{
          .review_row = kReviewNvidiaDownload,
          .download_row = kDownloadNvidiaInstaller,
          .unavailable_text = kReviewUnavailableText,
          .collect_inventory = services_.collect_inventory,
          .select =
              [this](const NvidiaDownloadReview& review, const model::Settings& settings) {
                return select_nvidia_offer(review.offer, settings, services_.rules);
              },
          .plan = [this](const NvidiaDownloadReview& review,
                         const model::Inventory&) { return nvidia_review_plan(review, services_.rules); }}) {}

// The frame supplies the inventory; the callback adds the licence review, with the host's clock
// and UUID source passed in.
Result<model::UpdatePlan> NvidiaDownloadOperations::review_nvidia_download(sources::SourceHost& host,
                                                                           std::string_view offer_id) {
  return downloads_.review(host, [&](const model::Inventory& inventory) {
    return build_nvidia_licence_review(inventory, offer_id, services_.lookup, host.clock(), host.uuids());
  });
}

// plan_id names a review made earlier by review_nvidia_download. Two callbacks are given to the
// frame: a digest check on the reviewed offer and the transfer itself.
Result<model::OperationResult> NvidiaDownloadOperations::download_nvidia_installer(sources::SourceHost& host,
                                                                                   std::string_view plan_id,
                                                                                   bool accept_eula) {
  const auto check = [this](const NvidiaDownloadReview& review) {
    return check_package_digest(review.offer, services_.rules);
  };
  const auto transfer = [&](const NvidiaDownloadReview& review, const model::Inventory& inventory,
                            downloads::DownloadMonitor& monitor) -> Result<DownloadReceipt> {
    // services_.vendor is dereferenced here, so it must be set before a download, although its
    // default is null.
    auto package = download_reviewed_nvidia_package(services_.lookup, inventory, review, accept_eula,
                                                    host.app_data_dir() / model::package_library::kPackageFolderName,
                                                    monitor, vendor_transfer_context(host, *services_.vendor));
    if (!package) return fail(package.error());
    // The ID and title come from the review, while the hash in the message is that of the package
    // just brought into the library.
    return DownloadReceipt{
        .staged_ids = {review.offer.id},
        .message = nvidia_download_message(review.offer, package->sha256),
        .updates = {model::UpdateOutcome{
            .id = review.offer.id, .title = review.offer.title, .result = std::string(kNvidiaDownloadedResult)}}};
  };
  return downloads_.download(host, plan_id, check, transfer);
}

// The callbacks keep a reference, so `operations` must outlive the returned value. Of the user's
// consent, the licence flag is what is passed on.
sources::SourceDownload nvidia_source_download(NvidiaDownloadOperations& operations) {
  return {
      .review = [&operations](sources::SourceHost& host,
                              std::string_view offer_id) { return operations.review_nvidia_download(host, offer_id); },
      .download =
          [&operations](sources::SourceHost& host, std::string_view review_id, sources::UserConsent consent) {
            return operations.download_nvidia_installer(host, review_id, consent.licence_accepted);
          }};
}

}  // namespace quillet::vendors::nvidia
