/*
 * Stores a restoration's stage receipts, lists them for one source operation, and loads the
 * journal and result of the installation to be undone. Receipts are written to a temporary file
 * and renamed into place; reads go through the broker's record functions. A loaded bundle keeps
 * both records along with a digest of their bytes. Each function returns its first failure instead
 * of a partial answer.
 */
#include "recovery/recovery_history.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/digest.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "platform/cache_files.h"
#include "platform/object_security.h"

namespace quillet::recovery {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kNotAFolderText = "The restoration folder is not a folder.";

// Only the text gains the prefix; kind and code pass through, so callers can still tell causes
// apart.
Error cannot_create(const Error& cause) {
  return Error{std::string(kCannotCreateReceiptPrefix) + cause.text, cause.kind, cause.code};
}

void sort_newest_first(std::vector<model::RecoveryResult>& receipts) {
  // Receipts with equal times keep the order in which they were listed.
  std::ranges::stable_sort(receipts, std::ranges::greater{}, &model::RecoveryResult::created_at);
}

}  // namespace

Result<void> write_recovery_receipt(const std::filesystem::path& restoration_folder, std::string_view stage,
                                    const model::RecoveryResult& receipt) {
  // Name and text are settled before the disk is touched, so a refused stage or receipt leaves no
  // file behind.
  auto name = model::recovery_receipt_file_name(stage);
  if (!name) return fail(name.error());
  auto text = model::serialize_recovery_receipt(receipt);
  if (!text) return fail(text.error());
  auto opened = platform::FolderHandle::open(restoration_folder);
  if (!opened) return fail(cannot_create(opened.error()));
  if (!opened->folder) return fail(cannot_create(Error{std::string(kNotAFolderText)}));
  // A fresh name per attempt keeps a temporary file left by a crash from blocking the next write.
  auto temporary_name = base::system_uuid_source().next_v4();
  if (!temporary_name) return fail(cannot_create(temporary_name.error()));
  auto file = platform::ExclusiveFile::open(*opened->folder, *temporary_name + std::string(kTemporarySuffix),
                                            {.write = true, .remove = true}, true);
  if (!file) return fail(cannot_create(file.error()));
  auto written = file->write_all(std::as_bytes(std::span(*text)));
  // Flushing comes before the rename; otherwise a crash could leave the stage's name on bytes that
  // never reached the disk. Each step runs only if the one before it succeeded.
  if (written) written = file->flush();
  if (written) written = file->rename_without_replacing(*name);
  if (!written) {
    // A receipt that was never named is no receipt; the stage stays as it was.
    (void)file->remove();
    return fail(cannot_create(written.error()));
  }
  // Makes the new name itself durable. The receipt already bears its final name here, so an error
  // from this step does not mean that the file is absent.
  if (auto durable = opened->folder->flush(); !durable) return fail(durable.error());
  return {};
}

Result<std::vector<model::RecoveryResult>> list_recovery_history(std::string_view source_operation_id) {
  auto root = broker::protected_data_dir();
  if (!root) return fail(root.error());
  const broker::ProtectedPath folder = root->child(source_operation_id).child(broker::kRecoveryFolder);
  auto present = platform::look_without_following(folder.host);
  if (!present) return fail(present.error());
  // An operation without a recovery folder has no restorations, which is an empty history and not
  // an error.
  if (!*present) return std::vector<model::RecoveryResult>{};
  auto held = broker::check_trusted_boundary(folder.windows, root->windows, true);
  if (!held) return fail(held.error());
  auto listing = platform::list_folder_entries(held->held.back(), kMaxRecoveryHistory + 1);
  if (!listing) return fail(listing.error());
  std::vector<model::RecoveryResult> receipts;
  for (const std::string& name : listing->names) {
    // Checked before the next receipt is read: 100 receipts pass, and a 101st name fails the
    // listing.
    if (receipts.size() == kMaxRecoveryHistory) return fail(kHistoryLimitText);
    if (!base::is_valid_utf8(name)) return fail(kInvalidHistoryNameText);
    if (auto identity = model::parse_recovery_operation_id(name); !identity) return fail(identity.error());
    auto receipt = broker::read_recovery_receipt(source_operation_id, name);
    if (!receipt) return fail(receipt.error());
    receipts.push_back(std::move(*receipt));
  }
  // Reached after the names that were listed, so a bad name or receipt among them is reported
  // first; the receipts read so far are then dropped.
  if (listing->entry_error) return fail(*listing->entry_error);
  sort_newest_first(receipts);
  return receipts;
}

// The separators mark where the journal ends: "ab" with "c" and "a" with "bc" would otherwise join
// to the same bytes. Order, label and both zero bytes are part of the digest, so changing one
// changes every result.
std::string source_digest(std::string_view journal_bytes, std::string_view result_bytes) {
  std::string bound(journal_bytes);
  bound += '\0';
  bound += kSourceDigestLabel;
  bound += '\0';
  bound += result_bytes;
  return base::sha256_hex(bound);
}

Result<SourceBundle> read_install_journal(std::string_view operation_id) {
  // The identity is parsed before it becomes part of a path.
  if (auto identity = model::parse_recovery_operation_id(operation_id); !identity) return fail(identity.error());
  auto root = broker::protected_data_dir();
  if (!root) return fail(root.error());
  SourceBundle bundle;
  bundle.root = *root;
  bundle.operation_folder = root->child(operation_id);
  auto journal = broker::read_protected_record(bundle.operation_folder.child(model::kJournalFileName), *root);
  if (!journal) return fail(journal.error());
  auto result = broker::read_protected_record(bundle.operation_folder.child("result.json"), *root);
  if (!result) return fail(result.error());
  auto accepted = model::accept_install_journal(operation_id, journal->bytes, result->bytes);
  if (!accepted) return fail(accepted.error());
  bundle.journal = std::move(accepted->journal);
  // Hashes the raw bytes as read, not the parsed journal, and must run before the two records are
  // moved into the bundle below.
  bundle.source_digest = source_digest(journal->bytes, result->bytes);
  bundle.journal_file = std::move(*journal);
  bundle.result_file = std::move(*result);
  return bundle;
}

}  // namespace quillet::recovery
