/*
 * Connects the archive library to the host: it runs the library calls as source operations, keeps
 * reviews between calls and updates the host's list of staged offer identifiers. A download goes
 * from review to plan to transfer through downloads_, which is given the selection and plan
 * functions here. Listing verifies the files and then rebuilds the staged identifiers from the
 * result. Removal needs a review first, held in one slot under removal_mutex_, and the following
 * remove call takes that slot. The public listing and removal methods open the operation and hand
 * the work to private methods of the same purpose.
 */
#include "vendors/msi/msi_download_operations.h"

#include <algorithm>
#include <utility>

#include "candidates/update_identity.h"
#include "model/scan/history.h"
#include "model/scan/update_search.h"

namespace quillet::vendors::msi {
namespace {

constexpr std::string_view kBackupPolicy =
    "This download keeps the archive inert. No driver is installed and no restart is requested.";

// Re-derives the downloaded Micro-Star offers from a listing: only verified archives count.
Result<void> refresh_staged_ids(sources::SourceHost& host, const std::vector<MsiReceiptCheck>& checks) {
  // Dropping the old keys first is what makes an offer disappear once its archive no longer
  // verifies. The search before each push keeps one entry per offer: two verified archives of the
  // same offer add its identifier once.
  return host.edit_staged_ids([&checks](std::vector<std::string>& staged) {
    drop_msi_realtek_keys(staged);
    for (const MsiReceiptCheck& check : checks) {
      if (check.integrity_verified && std::ranges::find(staged, check.receipt.offer_id) == staged.end()) {
        staged.push_back(check.receipt.offer_id);
      }
    }
    // Reports an edit on every refresh, even when the rebuilt list equals the old one;
    // remove_staged_id reports one just when something was erased.
    return true;
  });
}

Result<void> remove_staged_id(sources::SourceHost& host, std::string_view offer_id) {
  return host.edit_staged_ids(
      [offer_id](std::vector<std::string>& staged) { return std::erase(staged, offer_id) > 0; });
}

}  // namespace

std::filesystem::path msi_library_folder(const sources::SourceHost& host) {
  return host.app_data_dir() / kMsiLibraryFolderName;
}

// Shapes the reviewed offer as a scan update so that candidates::excluded_by_settings can judge it
// by the user's exclusions. The settings are passed in separately from the review, so an exclusion
// added after the review can still refuse the download.
Result<void> select_msi_download(const MsiDownloadReview& review, const model::Settings& settings) {
  const model::Update update{.id = review.offer.id,
                             .title = review.offer.title,
                             .provider = "Realtek",
                             .version = review.offer.version,
                             .device_ids = review.offer.device_ids,
                             .source = std::string(kMsiSourceId)};
  if (candidates::excluded_by_settings(update, settings)) return fail(kMsiExcludedText);
  return {};
}

// Walks the inventory rather than the offer's identifiers, so device names come out in inventory
// order and an offered device that is absent from the inventory adds no name. The plan still
// carries the offer's full device_ids.
model::UpdatePlan msi_review_plan(const MsiDownloadReview& review, const model::Inventory& inventory) {
  const MsiOfferPackage& offer = review.offer;
  std::vector<std::string> names;
  std::vector<std::string> versions;
  for (const model::Device& device : inventory.devices) {
    if (std::ranges::find(offer.device_ids, device.id) == offer.device_ids.end()) continue;
    names.push_back(device.name);
    if (device.driver_version) versions.push_back(*device.driver_version);
  }
  // std::ranges::unique merges neighbours only, hence the sort. Installed versions "6.2", "6.1",
  // "6.2" become "6.1, 6.2". The order is that of text, not of version numbers, so "10.0" comes
  // before "6.1".
  std::ranges::sort(versions);
  const auto repeats = std::ranges::unique(versions);
  versions.erase(repeats.begin(), repeats.end());
  // Stays empty when no matched device reports a driver version, which keeps "unknown" apart from
  // an empty text.
  std::optional<std::string> current;
  for (const std::string& version : versions) current = current ? *current + ", " + version : version;
  model::UpdatePlan plan = reviewed_download_plan(review, kBackupPolicy);
  plan.warnings = review.warnings;
  // The plan holds this one update, marked as not installable, because the operation ends with a
  // stored archive.
  plan.updates.push_back(model::PlanUpdate{
      .id = offer.id,
      .name = offer.title,
      .device_names = std::move(names),
      .current_version = std::move(current),
      .target_version = offer.version,
      .source = std::string(kMsiSourceId),
      .can_install = false,
      .eula_text = std::nullopt,
      .size_bytes = offer.archive_size,
      .download_details =
          model::DownloadDetails{.size_label = std::to_string(offer.archive_size) + " bytes",
                                 .release_date = offer.driver_date,
                                 .channel = offer.manufacturer_replacement ? "MSI manufacturer driver replacement"
                                                                           : "MSI motherboard driver"},
      .device_ids = offer.device_ids});
  return plan;
}

// Dereferences the network pointer, which is null by default in MsiDownloadServices, so the owner
// must set it before the first review or download. The result borrows the host's clock and
// identifier source and must not outlive the host.
MsiLibraryServices MsiDownloadOperations::library_services(sources::SourceHost& host) const {
  return MsiLibraryServices{.network = *services_.network, .clock = host.clock(), .uuids = host.uuids()};
}

// services_ is declared before downloads_ and so is initialised first. The steps therefore have to
// read collect_inventory from services_, since the parameter has already been moved from.
MsiDownloadOperations::MsiDownloadOperations(MsiDownloadServices services)
    : services_(std::move(services)),
      downloads_(ReviewedDownloadSteps<MsiDownloadReview>{.review_row = kReviewMsiDownload,
                                                          .download_row = kDownloadMsiDriver,
                                                          .unavailable_text = kMsiReviewUnavailableText,
                                                          .collect_inventory = services_.collect_inventory,
                                                          .select = select_msi_download,
                                                          .plan = msi_review_plan}) {}

// The lambda does the work specific to this source, finding the offer again and binding it to the
// hardware, while downloads_ supplies the inventory.
Result<model::UpdatePlan> MsiDownloadOperations::review_msi_driver_download(sources::SourceHost& host,
                                                                            std::string_view offer_id) {
  return downloads_.review(host, [&](const model::Inventory& inventory) {
    return review_msi_offer_package(inventory, offer_id, library_services(host));
  });
}

Result<model::OperationResult> MsiDownloadOperations::download_msi_driver(sources::SourceHost& host,
                                                                          std::string_view plan_id, bool confirmed) {
  // Runs with the review and inventory that downloads_ hands over. The confirmation goes on to
  // download_msi_archive, which checks it together with the review's age.
  const auto transfer = [&](const MsiDownloadReview& review, const model::Inventory& inventory,
                            downloads::DownloadMonitor&) -> Result<DownloadReceipt> {
    auto receipt = download_msi_archive(
        inventory, review, confirmed, msi_library_folder(host), host.cancel_token().flag(),
        [&host](std::uint64_t done, std::uint64_t total) { update_vendor_download_progress(host, done, total); },
        library_services(host));
    if (!receipt) return fail(receipt.error());
    return DownloadReceipt{
        .staged_ids = {receipt->offer_id},
        .message = std::string(kMsiDownloadedText),
        .detail_tail = " SHA-256: " + receipt->sha256,
        .updates = {model::UpdateOutcome{.id = receipt->offer_id, .title = receipt->title, .result = "downloaded"}}};
  };
  return downloads_.download(host, plan_id, {}, transfer);
}

Result<std::vector<MsiReceiptCheck>> MsiDownloadOperations::list_msi_downloads(sources::SourceHost& host) {
  auto running = begin_source_operation(host, kListMsiDownloads);
  if (!running) return fail(running.error());
  return running->finish(list(host));
}

// Verification comes first because the staged identifiers are derived from its result. If they
// cannot be saved the listing fails as well, so a caller does not get a list that disagrees with
// the stored state.
Result<std::vector<MsiReceiptCheck>> MsiDownloadOperations::list(sources::SourceHost& host) {
  auto checks = verify_msi_download_receipts(msi_library_folder(host));
  if (!checks) return fail(checks.error());
  if (auto refreshed = refresh_staged_ids(host, *checks); !refreshed) return fail(refreshed.error());
  return checks;
}

Result<MsiRemovalPlan> MsiDownloadOperations::review_msi_removal(sources::SourceHost& host,
                                                                 std::string_view file_name) {
  auto running = begin_source_operation(host, kReviewDownloadRemoval);
  if (!running) return fail(running.error());
  return running->finish(review_removal(host, file_name));
}

// Verifies the whole library again and picks the entry by file name, so the plan is built from the
// receipt as it reads now and not from an earlier listing.
Result<MsiRemovalPlan> MsiDownloadOperations::review_removal(sources::SourceHost& host, std::string_view file_name) {
  auto checks = verify_msi_download_receipts(msi_library_folder(host));
  if (!checks) return fail(checks.error());
  // An entry that failed its check can be removed too; otherwise it would fill the library for good.
  const auto entry =
      std::ranges::find_if(*checks, [&](const MsiReceiptCheck& check) { return check.receipt.file_name == file_name; });
  if (entry == checks->end()) return fail(kMsiSelectVerifiedText);
  auto id = host.uuids().next_v4();
  if (!id) return fail(id.error());
  MsiRemovalPlan plan = make_msi_removal_plan(entry->receipt, std::move(*id), host.clock().now_unix_seconds());
  // There is one slot, so a new review replaces the previous one and the older plan identifier
  // stops working. The lock is taken after the slow file checks and covers just the assignment.
  const std::lock_guard guard(removal_mutex_);
  removal_ = RemovalSlot{.plan = plan, .offer_id = entry->receipt.offer_id};
  return plan;
}

Result<MsiRemovalResult> MsiDownloadOperations::remove_reviewed_msi_download(sources::SourceHost& host,
                                                                             std::string_view plan_id, bool confirmed) {
  auto running = begin_source_operation(host, kRemoveReviewedDownload);
  if (!running) return fail(running.error());
  return running->finish(remove(host, plan_id, confirmed));
}

Result<MsiRemovalResult> MsiDownloadOperations::remove(sources::SourceHost& host, std::string_view plan_id,
                                                       bool confirmed) {
  // Taking the slot out under the lock makes a review usable once: of two simultaneous calls one
  // gets it, and a refused attempt uses it up too. The lock is released before any file is
  // touched.
  std::optional<RemovalSlot> taken;
  {
    const std::lock_guard guard(removal_mutex_);
    taken = std::exchange(removal_, std::nullopt);
  }
  const std::optional<MsiRemovalPlan> held = taken ? std::optional(taken->plan) : std::nullopt;
  // The steps below dereference taken, so they depend on this check refusing when no review is
  // held.
  if (auto allowed = check_msi_removal(held, plan_id, confirmed, host.clock().now_unix_seconds()); !allowed) {
    return fail(allowed.error());
  }
  // The outcome is kept aside until the staged identifier has been dropped, because a removal that
  // fails halfway may already have deleted the archive. An error in dropping the identifier is
  // reported ahead of a removal error.
  auto removed = msi_download::remove_archive(msi_library_folder(host), taken->plan.file_name, taken->plan.sha256);
  // The next listing restores the identifier of an archive that is still verified.
  if (auto unstaged = remove_staged_id(host, taken->offer_id); !unstaged) return fail(unstaged.error());
  if (!removed) return fail(removed.error());
  const RecordedSuccess recorded = record_source_success(
      host, kRemoveReviewedDownload, msi_removal_result(true).message, "", kRemovalActivityNotSavedSuffix);
  return MsiRemovalResult{.message = recorded.message};
}

// Both lambdas capture operations by reference, so it must outlive the returned source.
sources::SourceDownload msi_source_download(MsiDownloadOperations& operations) {
  return {.review = [&operations](
                        sources::SourceHost& host,
                        std::string_view offer_id) { return operations.review_msi_driver_download(host, offer_id); },
          .download =
              [&operations](sources::SourceHost& host, std::string_view review_id, sources::UserConsent consent) {
                return operations.download_msi_driver(host, review_id, consent.confirmed);
              }};
}

}  // namespace quillet::vendors::msi
