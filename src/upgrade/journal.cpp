/*
 * Records an upgrade's progress as files in the transaction folder and tells which folder each
 * application tree slot stands for. Each journal file is created as new, then read back and
 * compared before its write counts as done. Markers hold a hash of the Intent, so one left by a
 * different transaction is recognised as foreign. The Intent's own file and the markers use the
 * same JSON text, which ties them together.
 */
#include "upgrade/journal.h"

#include "base/digest.h"
#include "json/record.h"

namespace quillet::upgrade {
namespace {

constexpr std::string_view kIntentFileName = model::upgrade::kIntentFileName;
constexpr std::size_t kMaxJournalBytes = model::upgrade::kMaxJournalBytes;

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '\\';
  path += name;
  return path;
}

// A marker file: present and holding exactly the Intent's marker, absent, or
// (anything else) the caller's refusal.
Result<bool> is_marked(TransactionFiles& files, const Intent& intent, std::string_view name,
                       std::string_view foreign_text) {
  // `present` takes a path below Program Files, while the journal reader takes a bare name in the
  // transaction folder; hence the join here only.
  auto present = files.present(join(kTransactionFolderName, name));
  if (!present) return std::unexpected(present.error());
  if (!*present) return false;
  auto content = read_upgrade_journal_file(files, name);
  if (!content) return std::unexpected(content.error());
  auto marker = upgrade_marker_text(intent);
  if (!marker) return std::unexpected(marker.error());
  // A foreign marker is an error and not `false`, so a caller cannot mistake it for a step that
  // has not happened yet.
  if (*content != *marker) return fail(foreign_text);
  return true;
}

}  // namespace

// With both folders present, or neither, the answer is `Quillet Driver`, so the returned folder
// need not exist.
ApplicationFolder locate_application_folder(TransactionFiles& files) {
  const auto exists = [&](std::string_view name) {
    auto present = files.present(name);
    return present && *present;
  };
  if (exists(kLegacyFolderName) && !exists(kApplicationFolderName)) {
    return {std::string(kLegacyFolderName), std::string(kLegacyExecutable)};
  }
  return {std::string(kApplicationFolderName), std::string(kApplicationExecutable)};
}

std::string slot_path(TransactionFiles& files, UpgradeSlot slot) {
  switch (slot) {
    // This path depends on what is on disk now and can change after a move; the other two slots
    // are fixed.
    case UpgradeSlot::application: return locate_application_folder(files).folder;
    case UpgradeSlot::payload: return join(kTransactionFolderName, kPayloadFolderName);
    case UpgradeSlot::previous: break;
  }
  return join(kTransactionFolderName, kPreviousFolderName);
}

Result<bool> slot_exists(TransactionFiles& files, UpgradeSlot slot) { return files.present(slot_path(files, slot)); }

// An existing name fails at the creation. Bytes over the journal's size limit are written but fail
// the read-back, and the file stays.
Result<void> write_upgrade_journal_file(TransactionFiles& files, std::string_view name, std::string_view bytes) {
  if (auto created = files.create_flushed(name, bytes); !created) return created;
  auto read_back = read_upgrade_journal_file(files, name);
  if (!read_back) return std::unexpected(read_back.error());
  if (*read_back != bytes) return fail("Persisted upgrade journal failed verification.");
  return {};
}

Result<std::string> read_upgrade_journal_file(TransactionFiles& files, std::string_view name) {
  // One byte past the limit tells an oversized file from one exactly at it.
  auto bytes = files.read_at_most(name, kMaxJournalBytes + 1);
  if (!bytes) return bytes;
  if (bytes->size() > kMaxJournalBytes) return fail("Upgrade journal exceeds its size limit.");
  return bytes;
}

// The hash depends on the exact JSON text, so a change in how an Intent is written makes markers
// already on disk foreign. 64 hexadecimal digits and the line feed give 65 bytes.
Result<std::string> upgrade_marker_text(const Intent& intent) {
  auto text = json::write_checked(intent);
  if (!text) return std::unexpected(text.error());
  return base::sha256_hex(*text) + "\n";
}

Result<void> write_upgrade_intent(TransactionFiles& files, const Intent& intent) {
  auto text = json::write_checked(intent);
  if (!text) return std::unexpected(text.error());
  return write_upgrade_journal_file(files, kIntentFileName, *text);
}

Result<void> commit_upgrade(TransactionFiles& files, const Intent& intent) {
  auto marker = upgrade_marker_text(intent);
  if (!marker) return std::unexpected(marker.error());
  if (auto pending = write_upgrade_journal_file(files, kCommitPendingFileName, *marker); !pending) return pending;
  // A failed rename does not prove that `committed` is absent: it may be there from an earlier
  // commit. The text therefore asks for recovery and does not claim that the upgrade is
  // uncommitted.
  if (!files.rename_without_replacing(kCommitPendingFileName, kCommittedFileName)) {
    return fail("Commit marker outcome requires explicit recovery.");
  }
  auto committed = is_commit_marked(files, intent);
  if (!committed) return std::unexpected(committed.error());
  if (!*committed) return fail("Commit marker verification failed.");
  return {};
}

Result<bool> is_commit_marked(TransactionFiles& files, const Intent& intent) {
  return is_marked(files, intent, kCommittedFileName, "Unrecognized commit marker; recovery files retained.");
}

Result<bool> is_rollback_marked(TransactionFiles& files, const Intent& intent) {
  return is_marked(files, intent, kRolledBackFileName, "Invalid rollback completion marker.");
}

// Needs no pending file, because `create_flushed` already makes the marker appear whole or not at
// all.
Result<void> mark_rolled_back(TransactionFiles& files, const Intent& intent) {
  auto marker = upgrade_marker_text(intent);
  if (!marker) return std::unexpected(marker.error());
  return write_upgrade_journal_file(files, kRolledBackFileName, *marker);
}

}  // namespace quillet::upgrade
