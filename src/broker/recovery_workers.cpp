/*
 * Carries a reviewed restoration or restore-point request to an elevated worker and turns what the
 * worker leaves behind into an answer. On the launching side, the request is encoded, decoded
 * again as a rehearsal, handed to the installed worker and waited for; then the receipt and the
 * exit code are judged together. On the elevated side, the same argument is decoded and passed to
 * RecoveryWork. Errors found before the launch are reported as not launched, while those found
 * after a process was started are reported as maybe launched, because the machine may already have
 * changed.
 */
#include "broker/recovery_workers.h"

#include "broker/broker_authority.h"
#include "broker/elevated_launch.h"
#include "broker/worker_request_codec.h"

namespace quillet::broker {
namespace {

// The two limits apply to different forms of one request: the first to the serialized text, the
// second to the encoded argument that the worker receives.
constexpr WorkerRequestCodec kRecoveryRequestCodec{.max_request_bytes = model::kMaxRecoveryRequestBytes,
                                                   .max_argument_bytes = kMaxRecoveryBrokerArgumentBytes,
                                                   .request_too_large = kRecoveryRequestLimitText,
                                                   .argument_too_large = kRecoveryBrokerArgumentLimitText,
                                                   .bad_encoding = kRecoveryEncodingText};

constexpr WorkerRequestCodec kRestorePointRequestCodec{.max_request_bytes = model::kMaxRestorePointRequestBytes,
                                                       .max_argument_bytes = kMaxRestorePointBrokerArgumentBytes,
                                                       .request_too_large = kRestorePointRequestLimitText,
                                                       .argument_too_large = kRestorePointBrokerArgumentLimitText,
                                                       .bad_encoding = kRestorePointEncodingText};

}  // namespace

std::string attempt_log_error(std::string_view inner) { return std::string(kAttemptLogPrefix) + std::string(inner); }

// Validation runs first, so a request outside its review window fails with the validator's own
// reason and never becomes an argument.
Result<std::string> encode_recovery_broker_request(const model::RecoveryRequest& request, base::WallClock& clock) {
  if (auto valid = model::validate_recovery_request(request, clock.now_unix_seconds()); !valid)
    return fail(valid.error());
  auto text = model::serialize_recovery_request(request);
  if (!text) return fail(text.error());
  return kRecoveryRequestCodec.encode(*text);
}

// The codec undoes the encoding before the model parses the text. The clock goes along because
// decoding also judges the review window, so the same argument can pass now and fail later.
Result<model::RecoveryRequest> decode_recovery_broker_request(std::string_view argument, base::WallClock& clock) {
  auto text = kRecoveryRequestCodec.decode(argument);
  if (!text) return fail(text.error());
  return model::decode_recovery_request(*text, clock.now_unix_seconds());
}

// Succeeds only when the worker ended by itself, its receipt matches this request and the exit
// code does not contradict the recorded outcome.
LaunchResult<model::RecoveryResult> start_restore_worker(const model::RecoveryRequest& request,
                                                         RecoveryWorkerServices& services) {
  BrokerHost& host = services.host;
  auto argument = encode_recovery_broker_request(request, host.wall_clock);
  if (!argument) return not_launched(argument.error());
  // Read back exactly as the worker will: a request it would refuse is never sent.
  if (auto decoded = decode_recovery_broker_request(*argument, host.wall_clock); !decoded) {
    return not_launched(decoded.error());
  }
  // The installation stays held until the receipt is read, so it cannot change under the worker.
  auto launched = launch_installed_worker(host, kRecoveryBrokerSwitch, std::move(*argument),
                                          {.publisher_prefix = kPublisherRequiredPrefix,
                                           .elevation = {.cancelled = kApprovalCancelledText,
                                                         .start_failed_prefix = kCannotStartPrefix,
                                                         .no_handle = kNoProcessHandleText}});
  // The launch step knows whether a process may exist, so its error is passed on without being
  // classified again here.
  if (!launched) return std::unexpected(std::move(launched.error()));
  platform::ProcessHandle& started = launched->process;
  // From here on every error is maybe_launched: an elevated process was started, and a caller that
  // took the request as untouched could run it twice.
  auto end = wait_for_worker(started, host, host.timings.worker_run_limit);
  if (!end) return maybe_launched(Error{std::string(kCannotObserveText), ErrorKind::io});
  if (*end == WorkerEnd::Stopped) return maybe_launched(Error{std::string(kWorkerStoppedText), ErrorKind::timed_out});
  // An exit code that cannot be read counts as 1, a failure, so it is accepted only with an
  // outcome that admits failure.
  const int exit_code = started.exit_code().value_or(1);

  // The receipt is read whatever the exit code was, since a worker that failed may still have
  // recorded its outcome.
  auto receipt = services.work.read_operation_recovery_receipt(request.source_operation_id, request.operation_id);
  if (!receipt) {
    return maybe_launched(Error{no_trusted_result_error(exit_code, receipt.error().text), receipt.error().kind});
  }
  // All four fields must agree. A receipt with the right operation id but another target or
  // reviewed digest answers a different request and is refused.
  if (receipt->operation_id != request.operation_id || receipt->source_operation_id != request.source_operation_id ||
      receipt->target_key != request.target_key || receipt->reviewed_digest != request.reviewed_digest) {
    return maybe_launched(Error{std::string(kResultMismatchText), ErrorKind::invalid});
  }
  // Exit code 1 passes only if outcome_admits_failure accepts the recorded outcome. Exit code 0 is
  // not compared with the outcome at all, so callers must still read the outcome of a returned
  // receipt.
  if (exit_code != 0 && !outcome_admits_failure(receipt->outcome)) {
    return maybe_launched(Error{std::string(kExitConflictText), ErrorKind::invalid});
  }
  return std::move(*receipt);
}

// The worker's end of a restoration. The request, its own installation, the protected location and
// the publisher are checked in that order, and the first failure returns before the protected work
// begins.
Result<void> run_recovery_broker(std::string_view argument, RecoveryWorkerServices& services) {
  BrokerHost& host = services.host;
  // Judged against this worker's own clock: a review that expired on the way is refused here.
  auto request = decode_recovery_broker_request(argument, host.wall_clock);
  if (!request) return fail(request.error());
  // The results of these checks stay in scope until the function returns, so whatever they hold is
  // kept while the work runs.
  auto own = host.installation.verify_own_installation();
  if (!own) return fail(own.error());
  auto executable = host.installation.current_executable();
  if (!executable) return fail(executable.error());
  auto installation = host.installation.require_protected_installation(*executable);
  if (!installation) return fail(with_context(kProtectedInstallationRequiredPrefix, installation.error()));
  auto publisher = host.installation.verify_publisher(installation->executable);
  if (!publisher) return fail(publisher.error());
  auto result = services.work.execute_protected_operation(*request);
  if (!result) return fail(result.error());
  // The work can return a result and still have gone wrong. These two outcomes become errors, so
  // that the caller is not told of a success.
  if (result->outcome == "failed" || result->outcome == "uncertain") return fail(ErrorKind::invalid, result->message);
  return {};
}

Result<std::string> encode_restore_point_broker_request(const model::RestorePointRequest& request,
                                                        base::WallClock& clock) {
  if (auto valid = model::validate_restore_point_request(request, clock.now_unix_seconds()); !valid) {
    return fail(valid.error());
  }
  auto text = model::serialize_restore_point_request(request);
  // One fixed text replaces the serializer's error here, whereas the recovery encoder passes that
  // error on.
  if (!text) return fail(ErrorKind::invalid, kRestorePointEncodeText);
  return kRestorePointRequestCodec.encode(*text);
}

Result<model::RestorePointRequest> decode_restore_point_broker_request(std::string_view argument,
                                                                       base::WallClock& clock) {
  auto text = kRestorePointRequestCodec.decode(argument);
  if (!text) return fail(text.error());
  return model::parse_restore_point_request(*text, clock.now_unix_seconds());
}

// Takes the same path as start_restore_worker but ends more strictly: a missing exit code is an
// error of its own, and no outcome excuses a nonzero one.
LaunchResult<model::RestorePointOutcome> start_restore_point_worker(const model::RestorePointRequest& request,
                                                                    RecoveryWorkerServices& services) {
  BrokerHost& host = services.host;
  auto argument = encode_restore_point_broker_request(request, host.wall_clock);
  if (!argument) return not_launched(argument.error());
  // Rehearses the worker's decoding while no process exists, so a refusal can still be reported as
  // not launched.
  if (auto decoded = decode_restore_point_broker_request(*argument, host.wall_clock); !decoded) {
    return not_launched(decoded.error());
  }
  auto launched = launch_installed_worker(host, kRestorePointBrokerSwitch, std::move(*argument),
                                          {.cannot_locate = kCannotLocateApplicationText,
                                           .publisher_prefix = kRestorePointPublisherPrefix,
                                           .elevation = {.cancelled = kRestorePointCancelledText,
                                                         .start_failed_prefix = kRestorePointStartPrefix,
                                                         .no_handle = kRestorePointNoHandleText}});
  if (!launched) return std::unexpected(std::move(launched.error()));
  platform::ProcessHandle& started = launched->process;
  auto end = wait_for_worker(started, host, host.timings.worker_run_limit);
  if (!end) return maybe_launched(Error{std::string(kRestorePointCannotObserveText), ErrorKind::io});
  if (*end == WorkerEnd::Stopped) {
    return maybe_launched(Error{std::string(kRestorePointStoppedText), ErrorKind::timed_out});
  }
  const std::optional<int> exit_code = started.exit_code();
  // No default stands in for a missing code, because only a known 0 can confirm the receipt. The
  // receipt is not even read in this case.
  if (!exit_code) return maybe_launched(Error{std::string(kRestorePointNoExitCodeText), ErrorKind::io});

  auto receipt = services.work.read_restore_point_receipt(request.operation_id);
  if (!receipt) return maybe_launched(receipt.error());
  // The requested id is passed in so that the receipt is judged against this operation and not
  // merely on its own.
  if (auto valid = model::validate_restore_point_receipt(*receipt, request.operation_id); !valid) {
    return maybe_launched(valid.error());
  }
  // Unlike a restoration, no exit but 0 goes with a receipt a restore point may be trusted by.
  if (*exit_code != 0) return maybe_launched(Error{std::string(kRestorePointExitConflictText), ErrorKind::invalid});
  return std::move(*receipt);
}

// Success means only that the work returned an outcome. The outcome is dropped here, and the
// launcher gets it through read_restore_point_receipt.
Result<void> run_restore_point_broker(std::string_view argument, RecoveryWorkerServices& services) {
  auto request = decode_restore_point_broker_request(argument, services.host.wall_clock);
  if (!request) return fail(request.error());
  auto outcome = services.work.run_restore_point_worker(*request);
  if (!outcome) return fail(outcome.error());
  return {};
}

// Applies the location and publisher checks of run_recovery_broker without decoding or running
// anything. A pass describes only the moment of the call, so it does not replace the checks made
// at launch.
Result<void> check_signed_installation(BrokerHost& host) {
  auto executable = host.installation.current_executable();
  if (!executable) return fail(executable.error());
  auto installation = host.installation.require_protected_installation(*executable);
  if (!installation) return fail(with_context(kProtectedInstallationRequiredPrefix, installation.error()));
  auto publisher = host.installation.verify_publisher(installation->executable);
  if (!publisher) return fail(publisher.error());
  return {};
}

}  // namespace quillet::broker
