/*
 * Locates the protected data folder and reads records and recovery receipts inside it. Each path
 * is carried in two spellings that grow together: the Windows one goes to the boundary check, the
 * host one to the look for a file. A receipt lookup checks and holds the operation's folder, picks
 * a stage, then reads that file through a boundary check of its own. Failures are passed up as
 * results, and no call here writes anything.
 */
#include "broker/protected_records.h"

#include <optional>
#include <span>
#include <utility>

#include "platform/cache_files.h"
#include "platform/file_reads.h"
#include "platform/windows_paths.h"
#include "windows_services/protected_store.h"

namespace quillet::broker {

ProtectedPath ProtectedPath::child(std::string_view name) const {
  return ProtectedPath{windows + "\\" + std::string(name), host / std::string(name)};
}

Result<ProtectedPath> protected_data_dir() {
  auto common = windows_services::common_application_data();
  if (!common) return fail(common.error().kind, kNoProtectedDataDirText, common.error().code);
  std::string windows = std::move(*common);
  // The separator is added only when missing, so "C:\ProgramData" and "C:\ProgramData\" lead to
  // the same folder.
  if (windows.back() != '\\') windows += '\\';
  windows += std::string(windows_services::kProtectedStoreMaker) + "\\" +
             std::string(windows_services::kProtectedStoreProgram);
  auto host = platform::file_path_of(windows);
  if (!host) return fail(host.error().kind, kNoProtectedDataDirText, host.error().code);
  return ProtectedPath{std::move(windows), std::move(*host)};
}

Result<std::string> read_held_file(const platform::HeldObject& file, std::size_t limit) {
  auto bytes = platform::read_up_to(file.handle(), limit + 1);
  if (!bytes) return fail(bytes.error());
  return bytes;
}

Result<ProtectedRecord> read_protected_record(const ProtectedPath& file, const ProtectedPath& root) {
  auto held = check_trusted_boundary(file.windows, root.windows, false);
  if (!held) return fail(held.error());
  // The file itself is the last of the held objects, so size and bytes come from the handle that
  // was checked, not from a second open by name.
  const platform::HeldObject& object = held->held.back();
  auto size = platform::file_length(object.handle());
  if (!size) return fail(size.error());
  if (*size == 0 || *size > windows_services::kMaxProtectedRecordBytes) return fail(kProtectedRecordSizeText);
  auto bytes = read_held_file(object, windows_services::kMaxProtectedRecordBytes);
  if (!bytes) return fail(bytes.error());
  // Catches a file that shrank or grew after it was measured: 100 bytes measured and 120 read is
  // refused. The extra byte read past the limit lets this work even for a file measured at exactly
  // the maximum.
  if (bytes->size() != *size) return fail(kRecordChangedText);
  return ProtectedRecord{std::move(*bytes), std::move(*held)};
}

Result<model::RecoveryResult> read_recovery_receipt(std::string_view source_operation_id,
                                                    std::string_view operation_id) {
  auto root = protected_data_dir();
  if (!root) return fail(root.error());
  const ProtectedPath folder = root->child(source_operation_id).child(kRecoveryFolder).child(operation_id);
  // The folder stays held while a stage is chosen and read, so it cannot be swapped between the two.
  auto held = check_trusted_boundary(folder.windows, root->windows, true);
  if (!held) return fail(held.error());
  // Counts down from the last stage, so with three stages the indexes tried are 2, 1, 0.
  for (std::size_t stage = model::kRecoveryReceiptStages.size(); stage-- > 0;) {
    auto name = model::recovery_receipt_file_name(model::kRecoveryReceiptStages[stage]);
    if (!name) return fail(name.error());
    const ProtectedPath file = folder.child(*name);
    auto present = platform::look_without_following(file.host);
    if (!present || !*present) continue;
    auto record = read_protected_record(file, *root);
    // A receipt that is present but cannot be read ends the search; falling back to an earlier
    // stage would report outdated progress.
    if (!record) return fail(record.error());
    model::RecoveryReceiptTexts texts;
    // Only the chosen stage's slot is filled, at the same index as its stage; the others stay
    // empty.
    texts[stage] = std::move(record->bytes);
    return model::read_recovery_receipt(texts, operation_id, source_operation_id);
  }
  return fail(kNoReadableReceiptText);
}

Result<model::RecoveryResult> read_operation_recovery_receipt(std::string_view source_operation_id,
                                                              std::string_view operation_id) {
  // Both identities become path components, so each must parse before a path is built from it.
  for (std::string_view identity : {source_operation_id, operation_id}) {
    if (auto checked = model::parse_recovery_operation_id(identity); !checked) return fail(checked.error());
  }
  return read_recovery_receipt(source_operation_id, operation_id);
}

}  // namespace quillet::broker
