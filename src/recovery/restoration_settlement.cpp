#include "recovery/restoration_settlement.h"

#include "recovery/restoration_attempts.h"

namespace quillet::recovery {

std::string unread_attempt_text(std::string_view operation_id) {
  return "Restoration " + std::string(operation_id) +
         " was started but its protected result was never read. Inspect that attempt in Recovery before another "
         "driver change or restart; it must not be replayed automatically.";
}

std::string unresolved_restoration_text(std::string_view operation_id) {
  return "Restoration " + std::string(operation_id) +
         " has an unresolved outcome. Use Check current state in Recovery before another driver change or restart.";
}

Result<void> reconcile_protected_restoration(const std::filesystem::path& app_data_dir,
                                             const Result<model::PendingOperations>& census) {
  if (!census) return fail(census.error());
  auto attempts = read_recovery_attempts(app_data_dir);
  if (!attempts) return fail(attempts.error());
  // An attempt leaves the log only once its receipt was read, so one still
  // logged is a restoration whose result nobody has judged.
  if (!attempts->attempts.empty()) return fail(unread_attempt_text(attempts->attempts.front().operation_id));
  if (!census->unresolved_operation_ids.empty()) {
    return fail(unresolved_restoration_text(census->unresolved_operation_ids.front()));
  }
  return {};
}

}  // namespace quillet::recovery
