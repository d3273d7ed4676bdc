#pragma once

// The first two steps of undoing a protected driver installation: the devices
// it recorded, each with whether it can be reviewed, and the reviewed plan for
// one of them, kept as the engine's only pending restoration review until it
// is confirmed, replaced or forgotten with the application.

#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/protected_journal.h"
#include "model/operations/recovery_views.h"
#include "recovery/restoration_plan.h"

namespace quillet::recovery {

inline constexpr std::string_view kRecoveryReviewKind = "recovery-review";
inline constexpr std::string_view kReadingTargetsLabel = "Reading recorded restoration targets";
inline constexpr std::string_view kVerifyingDriverLabel = "Verifying the recorded driver";

// The targets of a journal, sorted by key; a device whose target cannot be
// selected is listed as not reviewable with the refusal as its message.
std::vector<model::RecoveryTarget> recorded_targets(const model::SourceJournal& journal);

// The same, read from the protected installation `source_id`.
Result<std::vector<model::RecoveryTarget>> read_recorded_targets(std::string_view source_id);

// `read_recorded_targets` as one engine operation.
Result<std::vector<model::RecoveryTarget>> list_restoration_targets(engine::Engine& engine, std::string_view source_id);

struct ReviewServices {
  const PlanEvidence& evidence;
  // Refuses while another restoration has an unconfirmed or unresolved outcome.
  std::function<Result<void>(engine::Engine&)> check_settlement;
};

// Verifies the recorded driver and keeps the plan as the only pending review.
Result<model::RestorationPlan> prepare_restoration_review(engine::Engine& engine, const ReviewServices& services,
                                                          std::string_view source_id, std::string_view target_key);

}  // namespace quillet::recovery
