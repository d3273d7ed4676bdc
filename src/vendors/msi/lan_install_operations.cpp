/*
 * Runs the review and the installation request for one LAN archive as source operations of the
 * host. A review picks a verified receipt from the library, collects a device inventory, builds a
 * plan from both and keeps that plan under the host's current scan generation. An installation
 * request must name the kept plan under the current generation, takes it out of the store and
 * checks its target against the settings again. Both paths end early with the first failure, so a
 * plan is kept only after every check has passed.
 */
#include "vendors/msi/lan_install_operations.h"

#include <algorithm>

#include "vendors/msi/msi_download_operations.h"

namespace quillet::vendors::msi {

namespace {

constexpr std::string_view kUnconfirmedPrefix =
    "The MSI installation outcome is unconfirmed. Inspect Recovery before another attempt. ";

}  // namespace

std::string msi_outcome_unconfirmed_text(std::string_view failure) {
  return std::string(kUnconfirmedPrefix) + std::string(failure);
}

Result<MsiInstallReview> MsiLanInstallOperations::begin_msi_lan_install_review(sources::SourceHost& host,
                                                                               std::string_view file_name) {
  auto running = begin_source_operation(host, kReviewMsiLanInstall);
  if (!running) return fail(running.error());
  return running->finish(review(host, file_name));
}

// The receipts are verified afresh on each call, and the first entry that has passed verification,
// carries this exact file name and has a LAN offer prefix is used. A file that is in the library
// but failed verification gets the same answer as a missing one.
Result<MsiInstallReview> MsiLanInstallOperations::review(sources::SourceHost& host, std::string_view file_name) {
  auto checks = verify_msi_download_receipts(msi_library_folder(host));
  if (!checks) return fail(checks.error());
  const auto entry = std::ranges::find_if(*checks, [&](const MsiReceiptCheck& check) {
    return check.integrity_verified && check.receipt.file_name == file_name &&
           check.receipt.offer_id.starts_with(kMsiLanOfferIdPrefix);
  });
  if (entry == checks->end()) return fail(kMsiLanSelectText);
  auto inventory = services_.collect_inventory();
  if (!inventory) return fail(inventory.error());
  // Both pointers are dereferenced here, so whoever builds the services must set `network`, whose
  // default is null.
  const MsiLanReviewServices review_services{.network = *services_.network,
                                             .clock = host.clock(),
                                             .uuids = host.uuids(),
                                             .run_preflight = services_.run_preflight,
                                             .facts = *services_.facts};
  auto plan = review_msi_lan_install(*inventory, entry->receipt.offer_id, entry->receipt, review_services);
  if (!plan) return fail(plan.error());
  auto settings = host.settings();
  if (!settings) return fail(settings.error());
  // The target has to be acceptable under the current settings before the plan is stored, so a
  // refused selection leaves nothing new to install from.
  if (auto selected = select_msi_lan_target(plan->review, *settings); !selected) return fail(selected.error());
  auto generation = host.scan_results_generation();
  if (!generation) return fail(generation.error());
  // The answer is copied out first because the plan is moved into the store on the next line;
  // `answer.id` also supplies the key that an installation request must name.
  MsiInstallReview answer = plan->review;
  reviews_.keep(MsiLanKeptReview{.id = answer.id, .plan = std::move(*plan)}, *generation);
  return answer;
}

Result<InstallResult> MsiLanInstallOperations::install_msi_lan_package(sources::SourceHost& host,
                                                                       std::string_view plan_id, bool confirmed) {
  // This build installs nothing, so the confirmation changes no answer.
  static_cast<void>(confirmed);
  auto running = begin_source_operation(host, kInstallMsiLan);
  if (!running) return fail(running.error());
  return running->finish(install(host, plan_id));
}

Result<InstallResult> MsiLanInstallOperations::install(sources::SourceHost& host, std::string_view plan_id) {
  auto generation = host.scan_results_generation();
  if (!generation) return fail(generation.error());
  // Only a request naming the kept review takes it: a wrong identifier leaves it for the right one.
  std::optional<MsiLanKeptReview> kept = reviews_.take(plan_id, *generation);
  if (!kept) return fail(kMsiInstallReviewUnavailableText);
  // The plan has already left the store at this point, so a failure from here on means preparing a
  // new review.
  auto settings = host.settings();
  if (!settings) return fail(settings.error());
  if (auto selected = select_msi_lan_target(kept->plan.review, *settings); !selected) return fail(selected.error());
  return std::unexpected(msi_lan_install_unavailable_message());
}

}  // namespace quillet::vendors::msi
