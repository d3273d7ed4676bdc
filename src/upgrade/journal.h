#pragma once

// The self-upgrade's journal: the files of the transaction folder that tell a
// later run how far a transaction got, each on disk, unchanged and unique
// before the next step starts, and the slots where an application tree can be.
// Nothing here overwrites or deletes a file: whatever a failure leaves behind
// stays for recover mode.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/operations/upgrade_records.h"

namespace quillet::upgrade {

using model::upgrade::Intent;
using model::upgrade::Manifest;

inline constexpr std::string_view kTransactionFolderName = "Quillet Driver Upgrade";
inline constexpr std::string_view kPayloadFolderName = "payload";
inline constexpr std::string_view kPreviousFolderName = "previous";
inline constexpr std::string_view kCommitPendingFileName = "commit.pending";
inline constexpr std::string_view kCommittedFileName = "committed";
inline constexpr std::string_view kRolledBackFileName = "rolled-back";
inline constexpr std::string_view kMovePreviousFileName = "move-previous";
inline constexpr std::string_view kMoveCandidateFileName = "move-candidate";
inline constexpr std::string_view kMovingImageFileName = "moving-image.exe";

inline constexpr std::string_view kApplicationFolderName = "Quillet Driver";
inline constexpr std::string_view kApplicationExecutable = "Quillet Driver.exe";
inline constexpr std::string_view kLegacyFolderName = "Harnel";
inline constexpr std::string_view kLegacyExecutable = "harnel.exe";

// A marker is a SHA-256 in lower-case hexadecimal and one line feed.
inline constexpr std::size_t kMarkerBytes = 65;

enum class UpgradeSlot { application, payload, previous };

// The transaction folder's file calls and the existence test below native
// Program Files, so that the journal's rules are the same code over the disk
// and over a test's fault-injecting folder.
class TransactionFiles {
 public:
  virtual ~TransactionFiles() = default;
  // Creates `name` in the transaction folder as a new file sharing nothing,
  // without following a link (an existing name fails with the system's text),
  // with all bytes flushed to disk before the name appears, and the folder's
  // entry flushed after it: a crash leaves the file whole or absent.
  virtual Result<void> create_flushed(std::string_view name, std::string_view bytes) = 0;
  // The first `limit` bytes at most of the file `name` of the transaction
  // folder, read through the trusted-boundary check of native Program Files.
  virtual Result<std::string> read_at_most(std::string_view name, std::size_t limit) = 0;
  // Renames within the transaction folder, write-through, never replacing.
  virtual Result<void> rename_without_replacing(std::string_view from, std::string_view to) = 0;
  // Whether the path below native Program Files (components joined with "\")
  // names an object, read without following a link; not found is false.
  virtual Result<bool> present(std::string_view below_program_files) = 0;
  // Moves a file or folder below native Program Files to an absent name there,
  // write-through (MoveFileExW), never replacing.
  virtual Result<void> move_below(std::string_view from, std::string_view to) = 0;
  // Deletes one file below native Program Files.
  virtual Result<void> delete_below(std::string_view path) = 0;
  // Removes one empty folder below native Program Files.
  virtual Result<void> remove_folder_below(std::string_view path) = 0;
  // Removes the files that a `create_flushed` killed before its file got its
  // name left in the transaction folder; called by a run that holds the
  // operation lease, so that no other run is writing one.
  virtual void remove_abandoned_staged_files() = 0;
};

// The located application folder: its name under native Program Files and its executable's.
struct ApplicationFolder {
  std::string folder{};
  std::string executable{};
};

// `Harnel` only while it exists and `Quillet Driver` does not; any failed
// existence test counts as absent.
ApplicationFolder locate_application_folder(TransactionFiles& files);

// The slot's path below native Program Files.
std::string slot_path(TransactionFiles& files, UpgradeSlot slot);
Result<bool> slot_exists(TransactionFiles& files, UpgradeSlot slot);

Result<void> write_upgrade_journal_file(TransactionFiles& files, std::string_view name, std::string_view bytes);
Result<std::string> read_upgrade_journal_file(TransactionFiles& files, std::string_view name);

Result<std::string> upgrade_marker_text(const Intent& intent);
Result<void> write_upgrade_intent(TransactionFiles& files, const Intent& intent);
// Writes `commit.pending` and renames it to `committed`: only the rename makes
// the upgrade committed, so a crash at any point leaves an unambiguous state.
Result<void> commit_upgrade(TransactionFiles& files, const Intent& intent);
Result<bool> is_commit_marked(TransactionFiles& files, const Intent& intent);
Result<bool> is_rollback_marked(TransactionFiles& files, const Intent& intent);
// Writes `rolled-back`, the end of an uncommitted transaction's rollback.
Result<void> mark_rolled_back(TransactionFiles& files, const Intent& intent);

}  // namespace quillet::upgrade
