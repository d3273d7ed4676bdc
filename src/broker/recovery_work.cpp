#include "broker/recovery_work.h"

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "broker/install_location.h"
#include "json/record.h"
#include "model/operations/operation_identity.h"
#include "platform/cache_files.h"
#include "platform/file_reads.h"
#include "windows_services/manual_restore_point.h"
#include "windows_services/protected_store.h"
#include "windows_services/restart_status.h"

namespace quillet::broker {
namespace {

// The restore-point worker's answer to its set-up phase: exactly {"prepared": true}.
struct PreparedAnswer {
  bool prepared = false;
  static const json::RecordTable<PreparedAnswer> json_table;
};

const json::RecordTable<PreparedAnswer> PreparedAnswer::json_table{"PreparedAnswer", json::Strict,
                                                                   json::field("prepared", &PreparedAnswer::prepared)};

// A folder or file of the protected store, as Windows names it and on this
// machine, with the store's own folder as the boundary it must stay inside.
struct StoreObject {
  std::string windows{};
  std::filesystem::path host{};
  std::string root{};
};

Result<StoreObject> store_object(std::initializer_list<std::string_view> parts) {
  auto store = windows_services::open_protected_store();
  if (!store) return fail(store.error());
  if (!*store) return fail(ErrorKind::not_found, kNoProtectedStoreText);
  StoreObject object{(*store)->windows, (*store)->host, (*store)->windows};
  for (std::string_view part : parts) {
    object.windows += "\\" + std::string(part);
    object.host /= std::string(part);
  }
  return object;
}

Result<StoreObject> manual_restore_point_dir(std::string_view operation_id) {
  if (auto identity = model::parse_restore_point_id(operation_id); !identity) return fail(identity.error());
  return store_object({kManualRestorePointsFolder, operation_id});
}

// At most `limit` + 1 bytes of a held file, so that a longer one is told apart.
Result<std::string> read_held_file(const platform::HeldObject& file, std::size_t limit) {
  std::string bytes(limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto read = platform::read_some(file.descriptor(),
                                    std::as_writable_bytes(std::span(bytes.data() + filled, bytes.size() - filled)));
    if (!read) return fail(read.error());
    if (*read == 0) break;
    filled += *read;
  }
  bytes.resize(filled);
  return bytes;
}

// One receipt of a restoration, read while it and its folders up to the store
// are held; a record that is empty, too long or changing is refused.
Result<std::string> read_protected_record(const StoreObject& record) {
  auto held = check_trusted_boundary(record.windows, record.root, false);
  if (!held) return fail(held.error());
  const platform::HeldObject& file = held->held.back();
  auto size = platform::file_length(file.descriptor());
  if (!size) return fail(size.error());
  if (*size == 0 || *size > model::kMaxRecoveryReceiptBytes) return fail(kProtectedRecordSizeText);
  auto bytes = read_held_file(file, model::kMaxRecoveryReceiptBytes);
  if (!bytes) return bytes;
  if (bytes->size() != *size) return fail(kRecordChangedText);
  return bytes;
}

// The receipt the worker leaves itself when the script left none it can vouch
// for: created new, so that a receipt already there is never replaced.
Result<void> persist_fallback_receipt(const StoreObject& folder, const model::RestorePointOutcome& outcome) {
  auto text = json::write_checked(outcome);
  if (!text) return fail(ErrorKind::invalid, kCannotEncodeResultText);
  auto opened = platform::FolderHandle::open(folder.host);
  if (!opened || !opened->folder) return fail(ErrorKind::io, kResultUncertainText);
  auto file = platform::ExclusiveFile::open(*opened->folder, kRestorePointReceipt, {.write = true}, true);
  if (!file) return fail(ErrorKind::io, kResultUncertainText);
  if (!file->write_all(std::as_bytes(std::span(*text))) || !file->flush()) {
    return fail(ErrorKind::io, kResultNotPersistedText);
  }
  return {};
}

}  // namespace

Result<model::RecoveryResult> ProtectedRecoveryWork::read_operation_recovery_receipt(
    std::string_view source_operation_id, std::string_view operation_id) {
  for (std::string_view identity : {source_operation_id, operation_id}) {
    if (!model::is_canonical_operation_identity(identity)) return fail(model::kInvalidOperationIdentity);
  }
  auto folder = store_object({source_operation_id, kRecoveryFolder, operation_id});
  if (!folder) return fail(folder.error());
  // The folder stays held while its receipts are read, so it cannot be swapped between them.
  auto held = check_trusted_boundary(folder->windows, folder->root, true);
  if (!held) return fail(held.error());
  model::RecoveryReceiptTexts texts;
  for (std::size_t stage = 0; stage < model::kRecoveryReceiptStages.size(); ++stage) {
    auto name = model::recovery_receipt_file_name(model::kRecoveryReceiptStages[stage]);
    if (!name) return fail(name.error());
    const StoreObject record{folder->windows + "\\" + *name, folder->host / *name, folder->root};
    auto present = platform::look_without_following(record.host);
    if (!present || !*present) continue;
    auto bytes = read_protected_record(record);
    if (!bytes) return fail(bytes.error());
    texts[stage] = std::move(*bytes);
  }
  return model::read_recovery_receipt(texts, operation_id, source_operation_id);
}

Result<model::RecoveryResult> ProtectedRecoveryWork::execute_protected_operation(const model::RecoveryRequest&) {
  return fail(ErrorKind::unavailable, kRestorationExecutorUnavailableText);
}

Result<model::RestorePointOutcome> ProtectedRecoveryWork::read_restore_point_receipt(std::string_view operation_id) {
  auto folder = manual_restore_point_dir(operation_id);
  if (!folder) return fail(folder.error());
  auto held = check_trusted_boundary(folder->windows + "\\" + std::string(kRestorePointReceipt), folder->root, false);
  if (!held) return fail(held.error());
  auto bytes = read_held_file(held->held.back(), kMaxRestorePointReceiptBytes);
  if (!bytes) return fail(ErrorKind::io, kCannotReadReceiptText);
  return model::read_restore_point_receipt(*bytes, operation_id);
}

Result<model::RestorePointOutcome> ProtectedRecoveryWork::run_restore_point_worker(
    const model::RestorePointRequest& request) {
  const auto still_reviewed = [&]() {
    return model::validate_restore_point_request(request, host_.wall_clock.now_unix_seconds());
  };
  if (auto valid = still_reviewed(); !valid) return fail(valid.error());
  auto own = host_.installation.verify_own_installation();
  if (!own) return fail(own.error());
  auto executable = host_.installation.current_executable();
  if (!executable) return fail(executable.error().kind, kCannotLocateApplicationText);
  auto installation = host_.installation.require_protected_installation(*executable);
  if (!installation) return fail(with_context(kProtectedInstallationRequiredPrefix, installation.error()));
  auto publisher = host_.installation.verify_publisher(installation->executable);
  if (!publisher) return fail(publisher.error());
  auto lease = coordination_.acquire_system_mutation_lease();
  if (!lease) return fail(lease.error());

  auto update = windows_services::observe_windows_update_restart(host_.wall_clock);
  if (!update) return fail(update.error());
  if (update->installer_busy.value_or(true)) return fail(ErrorKind::busy, kWindowsUpdateBusyText);

  if (auto valid = still_reviewed(); !valid) return fail(valid.error());
  auto prepared = windows_services::run_manual_restore_point_worker(
      model::build_restore_point_worker_input(model::RestorePointPhase::Setup, request), coordination_);
  if (!prepared) return fail(prepared.error());
  const auto answer = json::read<PreparedAnswer>(*prepared);
  if (!answer || !answer->prepared) return fail(kPreparationUnconfirmedText);

  // Held through the create phase: the folder cannot be swapped, nor its
  // journal rewritten or removed, while Windows is asked for the point.
  auto folder = manual_restore_point_dir(request.operation_id);
  if (!folder) return fail(folder.error());
  auto held_folder = check_trusted_boundary(folder->windows, folder->root, true);
  if (!held_folder) return fail(held_folder.error());
  auto held_journal =
      check_trusted_boundary(folder->windows + "\\" + std::string(kRestorePointJournal), folder->root, false);
  if (!held_journal) return fail(held_journal.error());

  if (auto valid = still_reviewed(); !valid) return fail(valid.error());
  const bool script_failed = !windows_services::run_manual_restore_point_worker(
      model::build_restore_point_worker_input(model::RestorePointPhase::Create, request), coordination_);
  if (auto receipt = read_restore_point_receipt(request.operation_id)) return receipt;

  // Windows may have made a point that nobody identified: say so in a receipt of our own.
  auto outcome =
      model::missing_receipt_outcome(request.operation_id, host_.wall_clock.now_unix_seconds(), !script_failed);
  if (auto persisted = persist_fallback_receipt(*folder, outcome); !persisted) return fail(persisted.error());
  return outcome;
}

}  // namespace quillet::broker
