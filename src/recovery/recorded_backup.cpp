/*
 * Compares a driver backup on disk with its recorded inventory, and puts a verified backup in
 * place before a restoration goes on. The check walks folders from a pending stack; one shared
 * walk state collects the locks, and a map of relative path to size and digest that is compared as
 * a whole at the end. The safeguard runs the protection callback, matches its answer to the
 * request and the inspected package, verifies the files, and writes the receipt before it updates
 * the caller's result.
 */
#include "recovery/recorded_backup.h"

#include <map>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "native_devices/recorded_states.h"
#include "platform/cache_files.h"
#include "platform/file_identity.h"
#include "platform/file_reads.h"
#include "recovery/package_assessment.h"
#include "recovery/recovery_history.h"
#include "recovery/recovery_identity.h"

namespace quillet::recovery {
namespace {

constexpr std::string_view kBackupFolderName = "backup";
constexpr std::size_t kInfExtensionBytes = 4;

struct PendingFolder {
  broker::ProtectedPath path{};
  std::size_t depth = 0;
  // Relative to the INF folder, forward slashes, as listed; empty for the INF folder.
  std::string relative{};
};

// Shared by all steps of one check. The locks leave it only on success; on failure they are
// released with it. The root is a reference and must outlive the walk.
struct BackupWalk {
  const broker::ProtectedPath& root;
  BackupLocks locks{};
  PackageMap observed{};
  std::vector<PendingFolder> pending{};
  std::size_t files = 0;
};

Result<void> record_backup_file(BackupWalk& walk, const broker::ProtectedPath& file, std::string relative) {
  // Tested before the file is opened: the 256th file is accepted, the 257th refused.
  if (walk.files >= kMaxBackupFiles) return fail(kUnsupportedBackupObjectText);
  auto held = broker::check_trusted_boundary(file.windows, walk.root.windows, false);
  if (!held) return fail(held.error());
  // Link count, length and digest are all read through this one held handle, so they describe the
  // same object even if the path were to change.
  const platform::FileHandle& handle = held->held.back().handle();
  auto identity = platform::read_file_identity(handle);
  // A second hard link would let the content be reached by a name outside the backup. An identity
  // that cannot be read is refused in the same way.
  if (!identity || identity->link_count != 1) return fail(kLinkedBackupText);
  auto size = platform::file_length(handle);
  if (!size) return fail(size.error());
  if (*size > kMaxBackupFileBytes) return fail(kBackupMemberTooLargeText);
  auto digest = hash_held_file(handle, *size, {.grew = kBackupGrewText, .size_changed = kBackupLengthChangedText});
  if (!digest) return fail(digest.error());
  if (relative.empty()) return fail(kBackupEscapedText);
  if (!base::is_valid_utf8(relative)) return fail(kInvalidBackupPathText);
  // Lower-casing the key makes "Drv/A.sys" and "drv/a.sys" collide, and emplace reports the second
  // instead of overwriting the first.
  if (!walk.observed.emplace(base::ascii_lower(relative), std::pair(*size, std::move(*digest))).second) {
    return fail(kRepeatedBackupPathText);
  }
  ++walk.files;
  walk.locks.push_back(std::move(*held));
  return {};
}

Result<void> walk_backup_folder(BackupWalk& walk, const PendingFolder& folder) {
  auto held = broker::check_trusted_boundary(folder.path.windows, walk.root.windows, true);
  if (!held) return fail(held.error());
  // Past this many entries the files or folders exceed their limits anyway.
  auto listing = platform::list_folder_entries(held->held.back(), kMaxBackupFiles + kMaxBackupFolders + 1);
  // The listing needs the held folder, so the lock moves into the walk only after it.
  walk.locks.push_back(std::move(*held));
  if (!listing) return fail(listing.error());
  if (listing->entry_error) return fail(*listing->entry_error);
  for (const std::string& name : listing->names) {
    if (!base::is_valid_utf8(name)) return fail(kInvalidBackupNameText);
    if (!native_devices::is_portable_file_name(name)) return fail(kUnsupportedBackupNameText);
    const broker::ProtectedPath child = folder.path.child(name);
    std::string relative = folder.relative.empty() ? name : folder.relative + "/" + name;
    auto kind = platform::look_without_following(child.host);
    if (!kind) return fail(kind.error());
    // An entry that disappeared after the listing has no kind and fails the check too, since the
    // folder changed while it was being read.
    if (!*kind || **kind == platform::ObjectKind::name_surrogate || **kind == platform::ObjectKind::special) {
      return fail(kUnsupportedBackupObjectText);
    }
    if (**kind == platform::ObjectKind::directory) {
      // Subfolders are queued rather than entered here, so the call stack does not grow with the
      // depth of the tree.
      walk.pending.push_back({child, folder.depth + 1, std::move(relative)});
      continue;
    }
    if (auto recorded = record_backup_file(walk, child, std::move(relative)); !recorded) return recorded;
  }
  return {};
}

}  // namespace

Result<BackupLocks> verify_recorded_backup(const broker::ProtectedPath& operation_folder,
                                           const broker::ProtectedPath& root,
                                           std::span<const model::BackupFile> inventory,
                                           std::string_view published_inf) {
  auto expected = validate_backup_inventory(inventory, published_inf);
  if (!expected) return fail(expected.error());
  // Cuts the four-byte extension: "oem12.inf" has nine bytes, so the first five give backup/oem12.
  // The name must have at least four bytes for the subtraction to hold.
  const broker::ProtectedPath inf_folder =
      operation_folder.child(kBackupFolderName)
          .child(published_inf.substr(0, published_inf.size() - kInfExtensionBytes));
  BackupWalk walk{.root = root};
  walk.pending.push_back({inf_folder, 0, {}});
  std::size_t finished = 0;
  while (!walk.pending.empty()) {
    // Moved out before the walk, which pushes onto the same vector and could invalidate a
    // reference into it.
    PendingFolder folder = std::move(walk.pending.back());
    walk.pending.pop_back();
    // The INF folder has depth 0, so depth 8 passes and 9 fails; the 65th folder fails whatever
    // its depth.
    if (folder.depth > kMaxBackupDepth || finished >= kMaxBackupFolders) return fail(kBackupTreeLimitText);
    if (auto walked = walk_backup_folder(walk, folder); !walked) return fail(walked.error());
    ++finished;
  }
  // One comparison covers missing files, extra files, and changed sizes or digests.
  if (walk.observed != *expected) return fail(kBackupMismatchText);
  return std::move(walk.locks);
}

// A journal dated after now is not recent, and that test also keeps the subtraction from wrapping.
// An age of 86,399 seconds passes, 86,400 does not.
bool is_recent_source_point(const model::SourceJournal& journal, std::uint64_t now) {
  return journal.restore_point_id.has_value() && journal.created_at <= now &&
         now - journal.created_at < kRecentSourcePointSeconds;
}

Result<BackupLocks> protect_before_restoration(const SafeguardInputs& inputs, model::RecoveryResult& result,
                                               base::WallClock& clock, const ProtectRecoveryTarget& protect) {
  const std::uint64_t now = clock.now_unix_seconds();
  const bool recent = is_recent_source_point(inputs.journal, now);
  if (!inputs.current.inf) return fail(kMissingCurrentInfText);
  const std::string& current_inf = *inputs.current.inf;
  const std::optional<std::uint32_t> source_point = recent ? inputs.journal.restore_point_id : std::nullopt;
  auto protection = protect(inputs.request.source_operation_id, inputs.request.operation_id, current_inf, source_point);
  if (!protection) return fail(protection.error());
  if (protection->operation_id != inputs.request.operation_id) return fail(kForeignSafeguardText);
  // Ties the reported inventory to the inspected package; the next step ties the files on disk to
  // that inventory. Both are needed to show that the backup holds the current driver.
  if (auto matched = match_staged_package_backup(protection->backups, current_inf,
                                                 inputs.inspection.current_package.signature.files);
      !matched) {
    return fail(matched.error());
  }
  auto locks = verify_recorded_backup(inputs.restoration_folder, inputs.root, protection->backups, current_inf);
  if (!locks) return fail(locks.error());

  // Built on a copy, so a receipt that fails to be written leaves the caller's result as it was.
  model::RecoveryResult protected_result = result;
  protected_result.restore_point_id = protection->restore_point_id;
  protected_result.outcome = std::string(model::kRestorationProtected);
  // The install point is credited only if it was recent enough to offer and the callback returned
  // that same identity.
  protected_result.message =
      std::string(recent && source_point == protection->restore_point_id ? model::kProtectedWithInstallPointMessage
                                                                         : model::kProtectedWithNewPointMessage);
  if (auto written =
          write_recovery_receipt(inputs.restoration_folder.host, model::kRestorationProtected, protected_result);
      !written) {
    return fail(written.error());
  }
  result = std::move(protected_result);
  return locks;
}

}  // namespace quillet::recovery
