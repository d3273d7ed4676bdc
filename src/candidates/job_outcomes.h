#pragma once

// What a saved job keeps of the elevated worker's per-update report, and the
// two questions the reconciliation asks of it.

#include <span>
#include <string>
#include <vector>

#include "model/operations/job_queue.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::candidates {

// Any status outside the final ones is recorded as this text.
inline constexpr std::string_view kUnknownItemStatus = "unknown";

std::vector<model::JobOutcome> map_job_item_outcomes(std::span<const model::LifecycleUpdate> items);

bool any_item_pending_restart(std::span<const model::JobOutcome> outcomes);

// Some item ended in a status that is not final.
bool any_item_unfinished(std::span<const model::LifecycleUpdate> items);

// The action's wire text as a JSON string value.
std::string job_action_label(model::LifecycleAction action);

}  // namespace quillet::candidates
