#pragma once

// The reviewed download every vendor source runs in two operations. The
// review collects the devices, builds the source's review, refuses what the
// user excluded and keeps the review for the scan results it was made over.
// The download takes that review once, checks it again, transfers the package
// after a fresh look that must bind the same offer, devices and terms, marks
// what it downloaded and records its success. A source supplies only its own
// steps: how it builds a review, what it excludes, the plan it shows, its
// acceptance and its transfer.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "downloads/verified_download.h"
#include "model/operations/plan_results.h"
#include "model/scan/inventory.h"
#include "model/scan/settings.h"
#include "model/scan/vendor_offer.h"
#include "package_library/vendor_transfer.h"
#include "sources/source_host.h"
#include "vendors/common/review_store.h"
#include "vendors/common/source_operation.h"

namespace quillet::vendors {

// The row of a source's review: nothing to cancel, nothing recorded on success.
constexpr SourceOperationRow reviewed_download_review_row(std::string_view label) {
  return {.kind = "review", .label = label, .can_cancel = false, .success_title = ""};
}

// The row of a source's download: cancellable, its success recorded under `success_title`.
constexpr SourceOperationRow reviewed_download_row(std::string_view label, std::string_view success_title) {
  return {.kind = "download", .label = label, .can_cancel = true, .success_title = success_title};
}

// The plan shown for a review: its identity and window, download only, kept by `backup_policy`.
template <typename Review>
model::UpdatePlan reviewed_download_plan(const Review& review, std::string_view backup_policy) {
  return {.id = review.id,
          .created_at = review.created_at,
          .expires_at = review.expires_at,
          .requires_admin = false,
          .backup_policy = std::string(backup_policy)};
}

// The offer's hardware and Windows match, then its caveats, as a review shows them.
void add_offer_warnings(model::UpdatePlan& plan, const model::VendorUpdateOffer& offer);

// The plan's entry for one offer, download only, for the source `source`; its
// target version, terms, size and download facts are the source's to add.
model::PlanUpdate offer_plan_update(const model::VendorUpdateOffer& offer, std::string_view source);

// What a finished transfer leaves for the receipt.
struct DownloadReceipt {
  // The identifiers now downloaded, in the order they are marked.
  std::vector<std::string> staged_ids{};
  // The answer, and the start of the activity entry.
  std::string message{};
  // Follows the message in the activity entry alone.
  std::string detail_tail{};
  // Follows the message in the answer when the entry could not be saved.
  std::string not_saved_suffix{kActivityNotSavedSuffix};
  std::vector<model::UpdateOutcome> updates{};
};

// Marks the receipt's identifiers as downloaded and records the row's success;
// the answer of the download whose review is `review_id`.
Result<model::OperationResult> settle_download_receipt(sources::SourceHost& host, const SourceOperationRow& row,
                                                       std::string_view review_id, DownloadReceipt receipt);

// The transfer's context over the host's clock and identities.
package_library::VendorTransferContext vendor_transfer_context(sources::SourceHost& host,
                                                               package_library::VendorServices& vendor);

// The checks around a transfer. `Fresh` is what a fresh look at the source
// builds again of a review.
template <typename Fresh>
struct ReviewedTransferSteps {
  // The review still within its window and its terms accepted, as of now.
  std::function<Result<void>()> check_acceptance{};
  std::function<bool()> cancel_requested{};
  std::string_view cancelled_text{};
  // The fresh look: the review built again from the current state.
  std::function<Result<Fresh>()> rebuild{};
  // Whether the fresh look binds what the user reviewed.
  std::function<bool(const Fresh&)> unchanged{};
  std::string_view changed_text{};
};

// The acceptance, a cancel, the fresh look and its binding, the acceptance
// again, then `transfer` of what the fresh look found. Nothing is transferred
// unless every check holds.
template <typename Fresh, typename Transfer>
auto transfer_reviewed_package(const ReviewedTransferSteps<Fresh>& steps, const Transfer& transfer)
    -> decltype(transfer(std::declval<Fresh&>())) {
  if (auto accepted = steps.check_acceptance(); !accepted) return fail(accepted.error());
  if (steps.cancel_requested()) return fail(ErrorKind::cancelled, steps.cancelled_text);
  auto fresh = steps.rebuild();
  if (!fresh) return fail(fresh.error());
  if (!steps.unchanged(*fresh)) return fail(steps.changed_text);
  if (auto accepted = steps.check_acceptance(); !accepted) return fail(accepted.error());
  return transfer(*fresh);
}

// A source's fixed steps around its reviews.
template <typename Review>
struct ReviewedDownloadSteps {
  SourceOperationRow review_row{};
  SourceOperationRow download_row{};
  // The answer when the plan is not the review kept.
  std::string_view unavailable_text{};
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  // Nothing, or the refusal when the user excluded what the review covers;
  // asked when the review is made and again when it is taken.
  std::function<Result<void>(const Review&, const model::Settings&)> select{};
  // The plan the front-end shows for a review.
  std::function<model::UpdatePlan(const Review&, const model::Inventory&)> plan{};
};

// The review store and the two operations around it: at most one review, gone
// once taken or once the scan results are cleared after it was made. `kId`
// names the review's plan identifier.
template <typename Review, auto kId>
class ReviewedDownloads {
 public:
  // The source's review of the offer at hand, over the devices now present.
  using Resolve = std::function<Result<Review>(const model::Inventory&)>;
  // What the download checks of the taken review before it collects the devices.
  using Check = std::function<Result<void>(const Review&)>;
  // The source's transfer of the taken review, reporting through the monitor.
  using Transfer =
      std::function<Result<DownloadReceipt>(const Review&, const model::Inventory&, downloads::DownloadMonitor&)>;

  explicit ReviewedDownloads(ReviewedDownloadSteps<Review> steps) : steps_(std::move(steps)) {}

  Result<model::UpdatePlan> review(sources::SourceHost& host, const Resolve& resolve) {
    auto running = begin_source_operation(host, steps_.review_row);
    if (!running) return fail(running.error());
    return running->finish(review_in_operation(host, resolve));
  }

  Result<model::OperationResult> download(sources::SourceHost& host, std::string_view plan_id, const Check& check,
                                          const Transfer& transfer) {
    auto running = begin_source_operation(host, steps_.download_row);
    if (!running) return fail(running.error());
    auto review = claim(host, plan_id, check);
    if (!review) return running->finish(Result<model::OperationResult>(fail(review.error())));
    return running->finish(deliver(host, *review, transfer));
  }

  // The kept review taken for a download, excluded nothing and passing `check`.
  // Taken even when refused: a review serves one attempt.
  Result<Review> claim(sources::SourceHost& host, std::string_view plan_id, const Check& check) {
    auto generation = host.scan_results_generation();
    if (!generation) return fail(generation.error());
    std::optional<Review> review = reviews_.take(plan_id, *generation);
    if (!review) return fail(steps_.unavailable_text);
    auto settings = host.settings();
    if (!settings) return fail(settings.error());
    if (auto selected = steps_.select(*review, *settings); !selected) return fail(selected.error());
    if (check) {
      if (auto checked = check(*review); !checked) return fail(checked.error());
    }
    return std::move(*review);
  }

  // The download of a source that asks the user something for the taken
  // review (a folder). The review is taken and checked, and the user asked,
  // before the operation begins: a dialog held open under the operation would
  // block every other operation behind the user. A refusal is still recorded
  // by the operation's frame. While another operation runs, nothing is asked
  // of the user and the review stays for when it ends. What the user excluded
  // while answering is refused once the devices are collected again.
  template <typename Answer>
  Result<model::OperationResult> download_after_asking(
      sources::SourceHost& host, std::string_view plan_id, const Check& check,
      const std::function<Result<Answer>(const Review&)>& ask,
      const std::function<Result<DownloadReceipt>(const Review&, const model::Inventory&, downloads::DownloadMonitor&,
                                                  const Answer&)>& transfer) {
    if (auto idle = host.check_no_operation_running(); !idle) return fail(idle.error());
    auto answered = [&]() -> Result<std::pair<Review, Answer>> {
      auto review = claim(host, plan_id, check);
      if (!review) return fail(review.error());
      auto answer = ask(*review);
      if (!answer) return fail(answer.error());
      return std::pair<Review, Answer>(std::move(*review), std::move(*answer));
    }();
    auto running = begin_source_operation(host, steps_.download_row);
    if (!running) return fail(running.error());
    if (!answered) return running->finish(Result<model::OperationResult>(fail(answered.error())));
    const Answer& answer = answered->second;
    return running->finish(deliver(host, answered->first,
                                   [&](const Review& review, const model::Inventory& inventory,
                                       downloads::DownloadMonitor& monitor) -> Result<DownloadReceipt> {
                                     auto settings = host.settings();
                                     if (!settings) return fail(settings.error());
                                     if (auto selected = steps_.select(review, *settings); !selected) {
                                       return fail(selected.error());
                                     }
                                     return transfer(review, inventory, monitor, answer);
                                   }));
  }

  // The transfer of a claimed review over the devices now present, then its receipt.
  Result<model::OperationResult> deliver(sources::SourceHost& host, const Review& review, const Transfer& transfer) {
    auto inventory = steps_.collect_inventory();
    if (!inventory) return fail(inventory.error());
    VendorDownloadMonitor monitor(host);
    auto receipt = transfer(review, *inventory, monitor);
    if (!receipt) return fail(receipt.error());
    return settle_download_receipt(host, steps_.download_row, review.*kId, std::move(*receipt));
  }

  const ReviewedDownloadSteps<Review>& steps() const { return steps_; }

 private:
  Result<model::UpdatePlan> review_in_operation(sources::SourceHost& host, const Resolve& resolve) {
    auto inventory = steps_.collect_inventory();
    if (!inventory) return fail(inventory.error());
    auto review = resolve(*inventory);
    if (!review) return fail(review.error());
    auto settings = host.settings();
    if (!settings) return fail(settings.error());
    if (auto selected = steps_.select(*review, *settings); !selected) return fail(selected.error());
    model::UpdatePlan plan = steps_.plan(*review, *inventory);
    auto generation = host.scan_results_generation();
    if (!generation) return fail(generation.error());
    reviews_.keep(std::move(*review), *generation);
    return plan;
  }

  ReviewedDownloadSteps<Review> steps_;
  ReviewStore<Review, kId> reviews_{};
};

}  // namespace quillet::vendors
