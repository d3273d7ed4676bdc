#include "recovery/restart_evidence.h"

#include <algorithm>
#include <array>

#include "platform/object_security.h"
#include "recovery/restoration_settlement.h"
#include "windows_services/restart_status.h"

namespace quillet::recovery {
namespace {

// The store's entries that hold no restoration: the manual restore points and
// the scripts' lock file.
constexpr std::array<std::string_view, 2> kEntriesWithoutRestorations = {"manual-restore-points", "operation.lock"};
// One name past the bound shows that the bound is passed.
constexpr std::size_t kMaxStoreEntriesListed = 64;

}  // namespace

Result<model::PendingOperations> census_without_restoration_reader(base::WallClock& clock) {
  auto found = windows_services::find_protected_store();
  if (!found) return fail(found.error());
  model::PendingOperations pending{.checked_at = clock.now_unix_seconds()};
  if (!*found) return pending;
  auto folder = platform::hold_object((*found)->windows, true);
  if (!folder) return fail(ErrorKind::io, kUnjudgedRecordsText, folder.error().code);
  auto listing = platform::list_folder_entries(*folder, kMaxStoreEntriesListed);
  if (!listing || listing->entry_error) return fail(ErrorKind::io, kUnjudgedRecordsText);
  for (const std::string& name : listing->names) {
    if (std::ranges::find(kEntriesWithoutRestorations, name) == kEntriesWithoutRestorations.end()) {
      return fail(kUnjudgedRecordsText);
    }
  }
  return pending;
}

Result<model::RestartStatus> ProtectedRestartEvidence::observe_windows_update_restart() {
  return windows_services::observe_windows_update_restart(clock_);
}

Result<model::PendingOperations> ProtectedRestartEvidence::census_protected_operations() { return census_(); }

Result<void> ProtectedRestartEvidence::reconcile_protected_restoration(engine::Engine& engine) {
  return recovery::reconcile_protected_restoration(engine.app_data_dir(), census_());
}

Result<vendors::msi::MsiLanCensus> ProtectedRestartEvidence::read_protected_msi_history() {
  return vendors::msi::read_protected_msi_history(boundary_, pinned_msi_archive_sha256_);
}

}  // namespace quillet::recovery
