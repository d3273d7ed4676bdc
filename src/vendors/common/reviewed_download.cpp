/*
 * Turns a finished transfer into the operation's answer and fills the parts of a plan that come
 * straight from an offer. The plan helpers only shape data, while settling a receipt changes host
 * state in a fixed order: identifiers first, then the activity entry, then the answer built from
 * both. ReviewedDownloads::deliver settles last, once the source's transfer has succeeded.
 */
#include "vendors/common/reviewed_download.h"

#include <utility>

namespace quillet::vendors {

Result<model::OperationResult> settle_download_receipt(sources::SourceHost& host, const SourceOperationRow& row,
                                                       std::string_view review_id, DownloadReceipt receipt) {
  for (const std::string& id : receipt.staged_ids) {
    // A failed mark ends the call before a success entry is written; identifiers marked earlier in
    // the loop stay marked.
    if (auto staged = add_staged_id(host, id); !staged) return fail(staged.error());
  }
  // The tail and suffix are passed as views into the receipt, which lives until this function
  // returns.
  RecordedSuccess recorded =
      record_source_success(host, row, std::move(receipt.message), receipt.detail_tail, receipt.not_saved_suffix);
  return model::OperationResult{.operation_id = std::string(review_id),
                                .outcome = std::move(recorded.outcome),
                                .message = std::move(recorded.message),
                                .reboot_required = false,
                                .updates = std::move(receipt.updates),
                                .backup_id = std::nullopt};
}

// Appends after warnings already in the plan; an offer with two caveats adds four entries.
void add_offer_warnings(model::UpdatePlan& plan, const model::VendorUpdateOffer& offer) {
  plan.warnings.push_back(offer.hardware_match);
  plan.warnings.push_back(offer.os_match);
  plan.warnings.insert(plan.warnings.end(), offer.caveats.begin(), offer.caveats.end());
}

model::PlanUpdate offer_plan_update(const model::VendorUpdateOffer& offer, std::string_view source) {
  return {.id = offer.id,
          .name = offer.title,
          .device_names = offer.device_names,
          .current_version = offer.installed_version,
          .source = std::string(source),
          .can_install = false,
          .device_ids = offer.device_ids};
}

package_library::VendorTransferContext vendor_transfer_context(sources::SourceHost& host,
                                                               package_library::VendorServices& vendor) {
  return {.services = vendor, .library = {.clock = host.clock(), .uuids = host.uuids()}};
}

}  // namespace quillet::vendors
