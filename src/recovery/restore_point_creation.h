#pragma once

// A manual restore point, created by the elevated restore-point worker after
// administrator approval. Whatever comes back is settled into one outcome
// that tells the user whether a point may exist, and one activity entry.

#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/restore_point_records.h"
#include "recovery/recovery_launcher.h"

namespace quillet::recovery {

inline constexpr std::string_view kRestorePointKind = "restore-point";
inline constexpr std::string_view kRestorePointLabel = "Creating a Windows restore point";
inline constexpr std::string_view kRestorePointTitle = "Windows restore point";

// Runs the confirmed `request` as one engine operation. Only a build that is
// not the signed, protected installation (or a busy engine) answers a failure;
// once the worker was asked for, the answer is a creation, whatever its status.
Result<model::RestorePointCreation> run_restore_point_creation(engine::Engine& engine,
                                                               const model::RestorePointRequest& request,
                                                               RecoveryLauncher& launcher);

}  // namespace quillet::recovery
