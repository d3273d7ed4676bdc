#include "broker/recovery_work.h"

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/uuid.h"
#include "broker/install_location.h"
#include "broker/protected_records.h"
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

// The suffix of a receipt still being written, a name no reader takes for one.
constexpr std::string_view kPartialReceiptSuffix = ".tmp";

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

// The receipt the worker leaves itself when the script left none it can vouch
// for. It is written whole under a temporary name and only then named, so a
// crash never leaves a short receipt that would stand for good; the naming
// refuses an existing name, so a receipt already there is never replaced.
Result<void> persist_fallback_receipt(const StoreObject& folder, const model::RestorePointOutcome& outcome) {
  auto text = json::write_checked(outcome);
  if (!text) return fail(ErrorKind::invalid, kCannotEncodeResultText);
  auto opened = platform::FolderHandle::open(folder.host);
  if (!opened || !opened->folder) return fail(ErrorKind::io, kResultUncertainText);
  auto temporary_name = base::system_uuid_source().next_v4();
  if (!temporary_name) return fail(ErrorKind::io, kResultNotPersistedText);
  auto file = platform::ExclusiveFile::open(*opened->folder, *temporary_name + std::string(kPartialReceiptSuffix),
                                            {.write = true, .remove = true}, true);
  if (!file) return fail(ErrorKind::io, kResultNotPersistedText);
  if (!file->write_all(std::as_bytes(std::span(*text))) || !file->flush()) {
    (void)file->remove();
    return fail(ErrorKind::io, kResultNotPersistedText);
  }
  if (!file->rename_without_replacing(kRestorePointReceipt)) {
    (void)file->remove();
    return fail(ErrorKind::io, kResultUncertainText);
  }
  if (!opened->folder->flush()) return fail(ErrorKind::io, kResultNotPersistedText);
  return {};
}

}  // namespace

Result<model::RecoveryResult> ProtectedRecoveryWork::read_operation_recovery_receipt(
    std::string_view source_operation_id, std::string_view operation_id) {
  return broker::read_operation_recovery_receipt(source_operation_id, operation_id);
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
