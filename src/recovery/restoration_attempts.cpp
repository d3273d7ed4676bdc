/*
 * Stores the attempt log as one state file that is rewritten whole. Adding and releasing both read
 * the log, change it in memory and write it back, so an unreadable log stops either of them before
 * anything is written.
 */
#include "recovery/restoration_attempts.h"

#include <algorithm>
#include <utility>

#include "json/record.h"
#include "platform/state_file.h"

namespace quillet::recovery {

Result<model::RestorationAttempts> read_recovery_attempts(const std::filesystem::path& app_data_dir) {
  auto bytes = platform::read_state_file_if_present(app_data_dir / model::kRestorationAttemptsFileName,
                                                    model::kMaxRestorationAttemptsBytes, kCannotReadAttemptsPrefix);
  if (!bytes) return fail(bytes.error());
  // No value means the file is absent; an existing file of zero bytes takes the other path and is
  // parsed.
  if (!*bytes) return model::read_restoration_attempts(std::nullopt);
  return model::read_restoration_attempts(**bytes);
}

Result<void> write_recovery_attempts(const std::filesystem::path& app_data_dir, const model::RestorationAttempts& log) {
  // The log becomes checked text before the file is touched, so a log that fails the check leaves
  // the old file in place.
  auto text = json::write_checked(log);
  if (!text) return fail(text.error());
  return platform::durable_outcome(
      platform::write_state_file(app_data_dir, model::kRestorationAttemptsFileName, *text, true));
}

Result<void> add_recovery_attempt(const std::filesystem::path& app_data_dir, model::RestorationAttempt attempt) {
  auto log = read_recovery_attempts(app_data_dir);
  if (!log) return fail(log.error());
  auto grown = model::append_restoration_attempt(std::move(*log), std::move(attempt));
  if (!grown) return fail(grown.error());
  return write_recovery_attempts(app_data_dir, *grown);
}

Result<void> release_recovery_attempt(const std::filesystem::path& app_data_dir, std::string_view operation_id) {
  auto log = read_recovery_attempts(app_data_dir);
  if (!log) return fail(log.error());
  // Releasing an id that is not in the log succeeds and writes the same attempts back.
  std::erase_if(log->attempts,
                [&](const model::RestorationAttempt& each) { return each.operation_id == operation_id; });
  return write_recovery_attempts(app_data_dir, *log);
}

}  // namespace quillet::recovery
