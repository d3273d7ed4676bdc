/*
 * Gathers the restoration receipts under the protected data folder and works out which operations
 * wait for a restart or are unsettled. The tree walk takes one operation folder at a time and
 * reads its receipts through list_recovery_history. The operations census then takes one reading
 * of clock and boot and tests every receipt against it. An error while walking ends the census, so
 * a caller never gets a partial list.
 */
#include "recovery/protected_census.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "broker/protected_records.h"
#include "broker/recovery_work.h"
#include "model/operations/operation_identity.h"
#include "platform/boot_session.h"
#include "platform/cache_files.h"
#include "platform/object_security.h"
#include "recovery/recovery_history.h"
#include "windows_services/boot_session.h"

namespace quillet::recovery {
namespace {

void sort_unique(std::vector<std::string>& ids) {
  std::ranges::sort(ids);
  // Unique drops only neighbouring repeats, so the sort has to come first.
  const auto repeated = std::ranges::unique(ids);
  ids.erase(repeated.begin(), repeated.end());
}

}  // namespace

Result<std::vector<model::RecoveryResult>> census_protected_tree() {
  auto root = broker::protected_data_dir();
  if (!root) return fail(root.error());
  std::vector<model::RecoveryResult> receipts;
  // Only a folder that is certainly absent means that nothing was recorded: one
  // that cannot be examined may hide the evidence.
  auto present = platform::look_without_following(root->host);
  if (!present) return fail(present.error());
  if (!*present) return receipts;
  // Held until the walk ends, so the folder cannot be replaced while it is read.
  auto held = broker::check_trusted_boundary(root->windows, root->windows, true);
  if (!held) return fail(held.error());
  // One entry beyond the limit is requested so that a folder of exactly 65,536 passes and a larger
  // one is noticed.
  auto listing = platform::list_folder_entries(held->held.back(), kMaxProtectedTreeEntries + 1);
  if (!listing) return fail(listing.error());
  if (listing->entry_error) return fail(*listing->entry_error);
  if (listing->names.size() > kMaxProtectedTreeEntries) return fail(kTreeLimitText);
  std::size_t counted = 0;
  for (const std::string& name : listing->names) {
    auto kind = platform::look_without_following(root->host / name);
    if (!kind) return fail(kind.error());
    // Entries that vanished since the listing, files and links are passed over before their names
    // are judged, so a stray file cannot fail the census.
    if (!*kind || **kind != platform::ObjectKind::directory) continue;
    if (name == broker::kManualRestorePointsFolder) continue;
    if (counted == kMaxProtectedOperationFolders) return fail(kTreeLimitText);
    if (!base::is_valid_utf8(name)) return fail(kInvalidOperationNameText);
    ++counted;
    if (auto identity = model::parse_recovery_operation_id(name); !identity) return fail(identity.error());
    auto history = list_recovery_history(name);
    if (!history) return fail(history.error());
    if (receipts.size() + history->size() > kMaxCensusRestorations) return fail(kCensusHistoryLimitText);
    std::ranges::move(*history, std::back_inserter(receipts));
  }
  // Each history arrives sorted, but joining them folder by folder breaks the order across
  // operations.
  std::ranges::stable_sort(receipts, std::ranges::greater{}, &model::RecoveryResult::created_at);
  return receipts;
}

bool restart_proven_since(const model::RecoveryResult& receipt, const BootEvidence& boot) {
  const auto canonical = [](const std::optional<std::string>& id) {
    return id && model::parse_canonical_uuid(*id).has_value();
  };
  // A malformed identity counts as absent and falls through to the uptime tests.
  if (canonical(receipt.boot_id) && canonical(boot.boot_id)) {
    return windows_services::boot_session_changed(receipt.boot_id, boot.boot_id);
  }
  // Recorded at 500,000 ms, read at 120,000 ms: the counter began again. A longer uptime proves
  // nothing, as a later boot may simply have run longer.
  if (receipt.uptime_ms && boot.uptime_ms < *receipt.uptime_ms) return true;
  const std::uint64_t running_seconds = boot.uptime_ms / 1000;
  // The first test keeps the unsigned subtraction from wrapping. With now 10,000 and 2,000 seconds
  // running, the boot began at 8,000: a receipt created at 7,600 is older than the slack allows,
  // one from 7,800 is not.
  return boot.now >= running_seconds && boot.now - running_seconds > receipt.created_at + kBootStartSlackSeconds;
}

Result<model::PendingOperations> census_protected_operations(base::WallClock& clock) {
  auto receipts = census_protected_tree();
  if (!receipts) return fail(receipts.error());
  model::PendingOperations pending;
  pending.checked_at = clock.now_unix_seconds();
  BootEvidence boot{
      .boot_id = std::nullopt, .uptime_ms = platform::milliseconds_since_boot(), .now = pending.checked_at};
  // An identity that cannot be read is simply absent: it proves no restart.
  if (auto current = windows_services::read_boot_session()) boot.boot_id = std::move(*current);
  for (const model::RecoveryResult& receipt : *receipts) {
    if (receipt.reboot_required && !restart_proven_since(receipt, boot)) {
      pending.pending_restart_operation_ids.push_back(receipt.operation_id);
    }
    // Independent of the restart test, so one operation can appear in both lists.
    if (model::is_unsettled_restoration(receipt)) pending.unresolved_operation_ids.push_back(receipt.operation_id);
  }
  sort_unique(pending.pending_restart_operation_ids);
  sort_unique(pending.unresolved_operation_ids);
  return pending;
}

}  // namespace quillet::recovery
