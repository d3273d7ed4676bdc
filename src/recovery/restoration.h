#pragma once

// Putting a device's previous driver back: the confirmed review is taken out
// of the engine, turned into a request, logged as an attempt before the
// elevated recovery worker is launched, and only the protected receipt that
// worker leaves is taken for what happened.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/recovery_views.h"
#include "model/operations/restoration_records.h"
#include "recovery/recovery_launcher.h"
#include "recovery/restart_state.h"

namespace quillet::recovery {

inline constexpr std::string_view kRestorationKind = "restore";
inline constexpr std::string_view kRestorationLabel = "Restoring the reviewed driver";
inline constexpr std::string_view kRecoveryActivityKind = "recovery";
inline constexpr std::string_view kNotStartedTitle = "Restoration was not started";
inline constexpr std::string_view kRecordedResultTitle = "Recorded restoration result";
inline constexpr std::string_view kReviewUnavailableText =
    "This restoration review is no longer available. Review the recorded target again.";

// The request a stored review and the user's word make, checked against `now`.
Result<model::RecoveryRequest> build_recovery_request(const model::ReviewedRestoration& review, bool confirmed,
                                                      std::uint64_t now);

// `execute_restoration`: uses up the review `plan_id` whatever happens, runs
// the settlement check through `evidence`, and answers the restoration's
// receipt. A worker that certainly never started leaves no attempt behind;
// one that may have run keeps its attempt until its receipt is read.
Result<model::RecoveryResult> run_restoration(engine::Engine& engine, std::string_view plan_id, bool confirmed,
                                              RecoveryLauncher& launcher, RestartEvidence& evidence);

}  // namespace quillet::recovery
