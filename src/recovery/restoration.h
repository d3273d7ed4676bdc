#pragma once

// Putting a device's previous driver back: the confirmed request is logged as
// an attempt before the elevated recovery worker is launched, and only the
// protected receipt that worker leaves is taken for what happened.

#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/operations/restoration_records.h"
#include "recovery/recovery_launcher.h"

namespace quillet::recovery {

inline constexpr std::string_view kRestorationKind = "restore";
inline constexpr std::string_view kRestorationLabel = "Restoring the reviewed driver";
inline constexpr std::string_view kRecoveryActivityKind = "recovery";
inline constexpr std::string_view kNotStartedTitle = "Restoration was not started";
inline constexpr std::string_view kRecordedResultTitle = "Recorded restoration result";

// Runs the confirmed `request` as one engine operation and answers the
// restoration's receipt. A worker that certainly never started leaves no
// attempt behind; one that may have run keeps its attempt until its receipt
// is read.
Result<model::RecoveryResult> run_restoration(engine::Engine& engine, const model::RecoveryRequest& request,
                                              RecoveryLauncher& launcher);

}  // namespace quillet::recovery
