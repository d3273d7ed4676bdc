/*
 * Condenses the update reports of a job into the outcomes that are saved, and answers whether a
 * restart is pending or an item is unfinished. One list of final statuses serves both the mapping
 * and the unfinished test, so a status added to it changes both.
 */
#include "candidates/job_outcomes.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "json/record.h"

namespace quillet::candidates {
namespace {

constexpr std::string_view kPendingRestart = "pendingRestart";
constexpr std::array<std::string_view, 7> kFinalStatuses{
    "failed", "skipped", "available", "installed", "downloaded", kPendingRestart, "verificationRequired"};

bool is_final_status(std::string_view status) {
  return std::find(kFinalStatuses.begin(), kFinalStatuses.end(), status) != kFinalStatuses.end();
}

}  // namespace

std::vector<model::JobOutcome> map_job_item_outcomes(std::span<const model::LifecycleUpdate> items) {
  std::vector<model::JobOutcome> outcomes;
  outcomes.reserve(items.size());
  for (const model::LifecycleUpdate& item : items) {
    model::JobOutcome outcome;
    outcome.update_id = item.id;
    // The original text of a status outside the list is not kept in the outcome;
    // any_item_unfinished therefore takes the reported items.
    outcome.status = is_final_status(item.status) ? item.status : std::string(kUnknownItemStatus);
    outcome.hresult = item.h_result;
    outcome.result_code = item.result_code;
    outcome.reboot_required = item.reboot_required;
    outcome.downloaded = item.downloaded;
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

bool any_item_pending_restart(std::span<const model::JobOutcome> outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(), [](const model::JobOutcome& outcome) {
    // Either sign is enough: an "installed" item with the reboot flag set counts as pending too.
    return outcome.reboot_required || outcome.status == kPendingRestart;
  });
}

bool any_item_unfinished(std::span<const model::LifecycleUpdate> items) {
  return std::any_of(items.begin(), items.end(),
                     [](const model::LifecycleUpdate& item) { return !is_final_status(item.status); });
}

std::string job_action_label(model::LifecycleAction action) { return json::write(action); }

}  // namespace quillet::candidates
