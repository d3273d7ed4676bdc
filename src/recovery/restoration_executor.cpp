/*
 * Performs a reviewed driver restoration on the elevated side and leaves receipts of how far it
 * got. execute_protected_restoration checks the request and the running program, takes the system
 * lease, proves the review against live evidence, claims a folder for the operation, and then
 * protects, installs and observes. Refusals up to the prepared receipt come back as errors; later
 * failures of protection or install become the outcome of the result receipt. Locks and guards
 * collected on the way live in that function's locals until the final receipt is written, so no
 * step may drop them early.
 */
#include "recovery/restoration_executor.h"

#include <optional>
#include <string>
#include <utility>

#include "broker/install_location.h"
#include "broker/protected_records.h"
#include "native_devices/recorded_device.h"
#include "native_devices/recorded_states.h"
#include "platform/boot_session.h"
#include "platform/elevation.h"
#include "platform/file_system.h"
#include "recovery/recovery_identity.h"
#include "recovery/restart_markers.h"
#include "recovery/restoration_plan.h"
#include "windows_services/boot_session.h"

namespace quillet::recovery {
namespace {

std::string os_error_text(const Error& error) { return error.text + " (os error " + std::to_string(error.code) + ")"; }

// Validation is repeated with a fresh clock reading at four points, because the review can expire
// while evidence is gathered or the current driver is protected.
Result<void> still_reviewed(const model::RecoveryRequest& request, ExecutorServices& services) {
  return model::validate_recovery_request(request, services.host.wall_clock.now_unix_seconds());
}

// The running program is the protected, publisher-signed installation with an
// elevated token. What these checks hold is released when they pass.
Result<void> check_signed_elevated_broker(ExecutorServices& services) {
  // The steps build on each other: the reported executable leads to the protected copy, and the
  // publisher is verified on the path of that copy, not on the reported one.
  broker::InstallationTrust& installation = services.host.installation;
  auto own = installation.verify_own_installation();
  if (!own) return fail(own.error());
  auto executable = installation.current_executable();
  if (!executable) return fail(executable.error().kind, os_error_text(executable.error()));
  auto protected_copy = installation.require_protected_installation(*executable);
  if (!protected_copy) {
    return fail(with_context(broker::kProtectedInstallationRequiredPrefix, protected_copy.error()));
  }
  auto publisher = installation.verify_publisher(protected_copy->executable);
  if (!publisher) return fail(publisher.error());
  auto elevated = platform::process_token_elevated();
  // Only an unavailable token reading gets its own message; a different error and a token without
  // elevation are both answered as elevation required.
  if (!elevated && elevated.error().kind == ErrorKind::unavailable) return fail(kCannotVerifyTokenText);
  if (!elevated || !*elevated) return fail(ErrorKind::invalid, kElevationRequiredText);
  return {};
}

// The device's driver read twice in a row, and only kept when both readings agree.
std::optional<model::DriverState> observe_device(const native_devices::RecordedDeviceInspection& inspection) {
  // No value means unknown: a missing device set, a failed reading or two readings that differ all
  // end this way, and the target then cannot count as healthy. Problem codes are compared
  // separately, so 0 followed by 10 is a disagreement even with the same driver.
  if (!inspection.set) return std::nullopt;
  auto first = native_devices::observe_device_identity(*inspection.set, inspection.device);
  if (!first) return std::nullopt;
  auto second = native_devices::observe_device_identity(*inspection.set, inspection.device);
  if (!second || !native_devices::same_recorded_driver_state(*first, *second) ||
      first->problem_code != second->problem_code) {
    return std::nullopt;
  }
  return std::move(*first);
}

std::string_view outcome_message(std::string_view outcome) {
  if (outcome == model::kRestorationRestored) return model::kRestoredMessage;
  if (outcome == model::kRestorationPendingRestart) return model::kPendingRestartMessage;
  if (outcome == model::kRestorationFailed) return model::kWindowsRejectedMessage;
  return model::kVerificationRequiredMessage;
}

// Everything the review relied on, proved again; nothing is written here.
struct Proven {
  SourceBundle source;
  RecordedTarget target;
  native_devices::RecordedDeviceInspection inspection;
  // Not read anywhere below; holding it keeps what verify_recorded_backup returned alive until the
  // restoration ends.
  std::shared_ptr<const void> backup_locks;
};

Result<Proven> prove_review(const model::RecoveryRequest& request, ExecutorServices& services) {
  if (auto gate = services.change_gate.check_driver_change(); !gate) return fail(gate.error());
  if (auto valid = still_reviewed(request, services); !valid) return fail(valid.error());
  if (auto markers = require_no_pending_restart(services.host.wall_clock); !markers) return fail(markers.error());
  auto source = read_install_journal(request.source_operation_id);
  if (!source) return fail(source.error());
  auto target = select_recovery_target(source->journal, request.target_key);
  if (!target) return fail(target.error());
  auto inspection = native_devices::inspect_recorded_device(target->installed, target->previous, services.native);
  if (!inspection) return fail(inspection.error());
  // The INF name is optional in the record, and both the package match and the backup check
  // dereference it, so this test must stay ahead of them.
  if (!target->previous.inf) return fail(kNoTargetInfText);
  if (auto matched = match_staged_package_backup(source->journal.backups, *target->previous.inf,
                                                 inspection->staged_package.signature.files);
      !matched) {
    return fail(matched.error());
  }
  auto backup = services.proof.verify_recorded_backup(*source, *target->previous.inf);
  if (!backup) return fail(backup.error());
  auto digest = services.proof.plan_digest(*source, *inspection);
  if (!digest) return fail(digest.error());
  // The digest is built from the source's digest and the fresh inspection. A difference from the
  // reviewed digest, in length or content, refuses the request, so a confirmation applies only to
  // the evidence it was given for.
  if (digest->size() != request.reviewed_digest.size() || *digest != request.reviewed_digest) {
    return fail(ErrorKind::invalid, kEvidenceChangedText);
  }
  if (auto valid = still_reviewed(request, services); !valid) return fail(valid.error());
  return Proven{.source = std::move(*source),
                .target = std::move(*target),
                .inspection = std::move(*inspection),
                .backup_locks = std::move(*backup)};
}

// The restoration's own folder, new inside the source's `recovery` folder,
// with both folders held inside the protected data folder.
struct ConsumedIdentity {
  broker::ProtectedPath folder;
  broker::ProtectedObject recovery_guard;
  broker::ProtectedObject own_guard;
};

Result<ConsumedIdentity> consume_identity(const model::RecoveryRequest& request, const SourceBundle& source) {
  const broker::ProtectedPath recovery = source.operation_folder.child(broker::kRecoveryFolder);
  auto existing = platform::read_file_attributes(recovery.host);
  // An existing path of any kind is judged by the boundary check that follows.
  if (!existing || !*existing) {
    if (auto made = platform::create_new_folder(recovery.host); !made) {
      return fail(made.error().kind, os_error_text(made.error()));
    }
  }
  // The parent is checked and held before the child is made in it, so the new folder lands in a
  // parent already found inside the protected root.
  auto recovery_guard = broker::check_trusted_boundary(recovery.windows, source.root.windows, true);
  if (!recovery_guard) return fail(recovery_guard.error());
  const broker::ProtectedPath own = recovery.child(request.operation_id);
  // Creation must fail on an existing folder; this makes the operation id usable once per source.
  // A second run with the same id stops here, before it could overwrite a receipt of the first.
  if (auto made = platform::create_new_folder(own.host); !made) return fail(ErrorKind::busy, kOperationExistsText);
  auto own_guard = broker::check_trusted_boundary(own.windows, source.root.windows, true);
  if (!own_guard) return fail(own_guard.error());
  return ConsumedIdentity{
      .folder = own, .recovery_guard = std::move(*recovery_guard), .own_guard = std::move(*own_guard)};
}

model::RecoveryResult prepared_receipt(const model::RecoveryRequest& request, const RecordedTarget& target,
                                       ExecutorServices& services) {
  model::RecoveryResult receipt{.schema = 1,
                                .operation_id = request.operation_id,
                                .source_operation_id = request.source_operation_id,
                                .target_key = request.target_key,
                                .created_at = services.host.wall_clock.now_unix_seconds()};
  // Uptime and boot session tie the receipt to the current run of Windows. An unreadable boot
  // session leaves boot_id unset and does not stop the restoration.
  receipt.uptime_ms = platform::milliseconds_since_boot();
  if (auto boot = windows_services::read_boot_session()) receipt.boot_id = std::move(*boot);
  receipt.outcome = std::string(model::kRestorationPrepared);
  receipt.message = std::string(model::kPreparedMessage);
  receipt.before_state = target.installed;
  receipt.target_state = target.previous;
  receipt.reviewed_digest = request.reviewed_digest;
  return receipt;
}

// The safeguard, the last checks and the install, each stage recorded in
// `receipt` and its file; the first failure ends it.
Result<void> protect_and_install(const model::RecoveryRequest& request, ExecutorServices& services, Proven& proven,
                                 const broker::ProtectedPath& folder, model::RecoveryResult& receipt,
                                 std::shared_ptr<const void>& safeguard_locks) {
  auto protection = services.proof.protect_before_restoration({.request = request,
                                                               .journal = proven.source.journal,
                                                               .current = proven.target.installed,
                                                               .inspection = proven.inspection,
                                                               .restoration_folder = folder,
                                                               .root = proven.source.root},
                                                              receipt);
  if (!protection) return fail(protection.error());
  safeguard_locks = std::move(*protection);

  // Protecting the current driver takes time, so expiry, restart markers and the device state are
  // checked again right before the install.
  if (auto valid = still_reviewed(request, services); !valid) return valid;
  if (auto markers = require_no_pending_restart(services.host.wall_clock); !markers) return markers;
  if (auto live = native_devices::check_recorded_device_state(proven.inspection); !live) return live;

  // The outcome is set before the write because execute_protected_restoration reads it to tell how
  // far the work got. The receipt must be written before the install: if the process ends in
  // between, the file still shows that Windows may have been asked.
  receipt.outcome = std::string(model::kRestorationInstalling);
  receipt.message = std::string(model::kInstallingMessage);
  if (auto written = write_recovery_receipt(folder.host, model::kRestorationInstalling, receipt); !written) {
    return written;
  }

  bool need_reboot = false;
  // From here the function returns success even if Windows reports an error; the error, the
  // restart request and the observation go into the receipt instead.
  const std::uint32_t error =
      proven.inspection.set->install_device(proven.inspection.device, proven.inspection.node, need_reboot);
  std::optional<model::DriverState> observed = observe_device(proven.inspection);
  // Healthy needs all three: two agreeing readings, the reviewed target driver and problem code 0.
  // The target driver with problem code 10 is not healthy, even when the install call returned 0.
  const bool target_healthy = observed && native_devices::same_recorded_driver_state(*observed, receipt.target_state) &&
                              observed->problem_code == 0;
  const std::string_view outcome = model::final_restoration_outcome(
      {.windows_failed = error != 0, .restart_requested = need_reboot, .target_observed_healthy = target_healthy});
  receipt.outcome = std::string(outcome);
  receipt.message = std::string(outcome_message(outcome));
  receipt.reboot_required = need_reboot;
  receipt.windows_error = error != 0 ? std::optional<std::uint32_t>(error) : std::nullopt;
  receipt.observed_state = std::move(observed);
  return {};
}

}  // namespace

Result<std::shared_ptr<const void>> ReviewedRestorationProof::verify_recorded_backup(const SourceBundle& source,
                                                                                     std::string_view target_inf) {
  // The namespace qualifier is needed: inside this member the bare name would find the member
  // itself, not the free function. A shared pointer to const void hides the type of the locks from
  // the interface and still runs their destructor.
  auto locks =
      recovery::verify_recorded_backup(source.operation_folder, source.root, source.journal.backups, target_inf);
  if (!locks) return fail(locks.error());
  return std::shared_ptr<const void>(std::make_shared<BackupLocks>(std::move(*locks)));
}

Result<std::string> ReviewedRestorationProof::plan_digest(const SourceBundle& source,
                                                          const native_devices::RecordedDeviceInspection& inspection) {
  return build_restoration_plan(source.source_digest, inspection);
}

Result<std::shared_ptr<const void>> ReviewedRestorationProof::protect_before_restoration(
    const SafeguardInputs& inputs, model::RecoveryResult& result) {
  auto locks = recovery::protect_before_restoration(inputs, result, clock_, protect_);
  if (!locks) return fail(locks.error());
  return std::shared_ptr<const void>(std::make_shared<BackupLocks>(std::move(*locks)));
}

Result<model::RecoveryResult> execute_protected_restoration(const model::RecoveryRequest& request,
                                                            ExecutorServices& services) {
  if (auto valid = still_reviewed(request, services); !valid) return fail(valid.error());
  if (auto broker_checked = check_signed_elevated_broker(services); !broker_checked) {
    return fail(broker_checked.error());
  }
  // Held to the end, so that no other driver or system change starts meanwhile.
  auto lease = services.coordination.acquire_system_mutation_lease();
  // Declared before the proof and the folder guards, so the lease is destroyed after them when the
  // function returns.
  if (!lease) return fail(lease.error());
  auto proven = prove_review(request, services);
  if (!proven) return fail(proven.error());
  auto consumed = consume_identity(request, proven->source);
  if (!consumed) return fail(consumed.error());

  model::RecoveryResult receipt = prepared_receipt(request, proven->target, services);
  // If this first receipt cannot be written, the call ends as an error with nothing installed. The
  // claimed folder remains, so the id stays used.
  if (auto written = write_recovery_receipt(consumed->folder.host, model::kRestorationPrepared, receipt); !written) {
    return fail(written.error());
  }
  std::shared_ptr<const void> safeguard_locks;
  if (auto installed = protect_and_install(request, services, *proven, consumed->folder, receipt, safeguard_locks);
      !installed) {
    // Only the "installing" receipt's own write can fail once that stage is set.
    receipt.outcome = std::string(receipt.outcome == model::kRestorationInstalling ? model::kRestorationUncertain
                                                                                   : model::kRestorationFailed);
    receipt.message = installed.error().text;
    receipt.observed_state = observe_device(proven->inspection);
  }
  // Reached after success and failure alike, so the caller must read the outcome: a failed
  // restoration is still returned as a receipt, and at this stage only a final receipt that cannot
  // be written becomes an error.
  if (auto written = write_recovery_receipt(consumed->folder.host, "result", receipt); !written) {
    return fail(written.error().kind, std::string(kFinalReceiptPrefix) + written.error().text);
  }
  return receipt;
}

}  // namespace quillet::recovery
