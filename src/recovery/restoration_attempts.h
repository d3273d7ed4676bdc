#pragma once

// The restoration attempt log: every restoration is written here before its
// worker is launched and removed once its receipt was read, or once it is
// certain that no worker started. An attempt left behind marks a restoration
// whose result the application never read.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "model/operations/restoration_records.h"

namespace quillet::recovery {

inline constexpr std::string_view kCannotReadAttemptsPrefix = "Cannot read the restoration attempt log: ";

// A missing log is the empty one.
Result<model::RestorationAttempts> read_recovery_attempts(const std::filesystem::path& app_data_dir);
Result<void> write_recovery_attempts(const std::filesystem::path& app_data_dir, const model::RestorationAttempts& log);

// Appends the attempt; a log that would be invalid or full is refused and left as it was.
Result<void> add_recovery_attempt(const std::filesystem::path& app_data_dir, model::RestorationAttempt attempt);
// Removes every attempt of the restoration `operation_id`.
Result<void> release_recovery_attempt(const std::filesystem::path& app_data_dir, std::string_view operation_id);

}  // namespace quillet::recovery
