#pragma once

// A manual restore point in two steps: a short-lived review, then its one
// confirmation, which the elevated restore-point worker carries out after
// administrator approval. Whatever the worker answers is settled into one
// outcome that tells the user whether a point may exist, and one activity entry.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/uuid.h"
#include "engine/engine.h"
#include "model/operations/restore_point_records.h"
#include "recovery/recovery_launcher.h"
#include "recovery/restart_state.h"

namespace quillet::recovery {

inline constexpr std::string_view kRestorePointReviewKind = "restore-point-review";
inline constexpr std::string_view kRestorePointReviewLabel = "Preparing a restore-point review";
inline constexpr std::string_view kRestorePointKind = "restore-point";
inline constexpr std::string_view kRestorePointLabel = "Creating a Windows restore point";
inline constexpr std::string_view kRestorePointTitle = "Windows restore point";
inline constexpr std::string_view kNoRestorePointReviewText = "Prepare a new restore-point review before confirming.";

// Builds a new review and keeps it as the engine's one restore-point review,
// once the restart gate lets it. A build that may not create points still gets
// its review, with the reason.
Result<model::RestorePointPreparation> prepare_restore_point_review(engine::Engine& engine, RecoveryLauncher& launcher,
                                                                    RestartEvidence& evidence);

// A new review at `now` under a fresh random identity.
Result<model::RestorePointPlan> build_restore_point_review(base::UuidSource& uuids, std::uint64_t now);

// The request a confirmation of the held review stands for, or why it does not.
Result<model::RestorePointRequest> check_restore_point_review(const std::optional<model::RestorePointPlan>& review,
                                                              std::string_view plan_id, bool confirmed,
                                                              std::uint64_t now);

// Confirms the review `plan_id`. A confirmation that passes its checks uses
// the review up, even when the restart gate then refuses; once the worker was
// asked for, the answer is a creation, whatever its status.
Result<model::RestorePointCreation> run_restore_point_creation(engine::Engine& engine, std::string_view plan_id,
                                                               bool confirmed, RecoveryLauncher& launcher,
                                                               RestartEvidence& evidence);

}  // namespace quillet::recovery
