/*
 * Encodes, decodes and checks the records of a restoration, from the confirmed request to the
 * reconciled receipt. A request is validated before it is sent and again when decoded, each time
 * against the caller's clock value. Receipts are then written per stage, and reading them back
 * picks the most advanced one, from which is_unsettled_restoration decides whether
 * reconcile_receipt has work to do. The attempt log is validated as a whole on each read and each
 * append. Nothing here touches files or the clock: callers pass in texts and times, and refusals
 * come back as errors.
 */
#include "model/operations/restoration_records.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/digest.h"
#include "json/record.h"
#include "model/operations/identity_refusals.h"

namespace quillet::model {

const json::RecordTable<RecoveryRequest> RecoveryRequest::json_table{
    "RecoveryRequest",
    json::Strict,
    json::field("operationId", &RecoveryRequest::operation_id),
    json::field("sourceOperationId", &RecoveryRequest::source_operation_id),
    json::field("targetKey", &RecoveryRequest::target_key),
    json::field("reviewedDigest", &RecoveryRequest::reviewed_digest),
    json::field("reviewedAt", &RecoveryRequest::reviewed_at),
    json::field("expiresAt", &RecoveryRequest::expires_at),
    json::field("confirmed", &RecoveryRequest::confirmed)};

// Within these functions only reconcile_receipt fills reconciledAt and observationStatus, and it
// does so on its own copy of the receipt.
const json::RecordTable<RecoveryResult> RecoveryResult::json_table{
    "RecoveryResult",
    json::Strict,
    json::field("schema", &RecoveryResult::schema),
    json::field("operationId", &RecoveryResult::operation_id),
    json::field("sourceOperationId", &RecoveryResult::source_operation_id),
    json::field("targetKey", &RecoveryResult::target_key),
    json::field("createdAt", &RecoveryResult::created_at),
    json::field("uptimeMs", &RecoveryResult::uptime_ms),
    json::field("bootId", &RecoveryResult::boot_id),
    json::field("outcome", &RecoveryResult::outcome),
    json::field("message", &RecoveryResult::message),
    json::field("rebootRequired", &RecoveryResult::reboot_required),
    json::field("windowsError", &RecoveryResult::windows_error),
    json::field("restorePointId", &RecoveryResult::restore_point_id),
    json::field("beforeState", &RecoveryResult::before_state),
    json::field("targetState", &RecoveryResult::target_state),
    json::field("observedState", &RecoveryResult::observed_state),
    json::field("reviewedDigest", &RecoveryResult::reviewed_digest),
    json::field("reconciledAt", &RecoveryResult::reconciled_at),
    json::field("observationStatus", &RecoveryResult::observation_status)};

const json::RecordTable<PendingOperations> PendingOperations::json_table{
    "PendingOperations", json::Strict, json::field("checkedAt", &PendingOperations::checked_at),
    json::field("pendingRestartOperationIds", &PendingOperations::pending_restart_operation_ids),
    json::field("unresolvedOperationIds", &PendingOperations::unresolved_operation_ids)};

const json::RecordTable<RestorationAttempt> RestorationAttempt::json_table{
    "RestorationAttempt", json::Strict, json::field("sourceOperationId", &RestorationAttempt::source_operation_id),
    json::field("operationId", &RestorationAttempt::operation_id),
    json::field("createdAt", &RestorationAttempt::created_at)};

const json::RecordTable<RestorationAttempts> RestorationAttempts::json_table{
    "RestorationAttempts", json::Strict, json::field("schema", &RestorationAttempts::schema),
    json::field("attempts", &RestorationAttempts::attempts)};

namespace {

// Receipts and the attempt log are numbered separately, so one format can change without the
// other. Readers demand an exact match and refuse any other number.
constexpr std::uint32_t kReceiptSchema = 1;
constexpr std::uint32_t kAttemptLogSchema = 1;
// A log of 128 attempts is still valid and readable, but appending one more makes 129 and is
// refused.
constexpr std::size_t kMaxAttempts = 128;
constexpr std::string_view kReceiptSuffix = ".json";
// Index 3, the "result" stage. It is derived from the array, so the final stage must remain the
// last element there.
constexpr std::size_t kFinalStage = kRecoveryReceiptStages.size() - 1;

// Both pairs go through the same identity check; only the refusal texts differ, so the user can
// tell a bad request from a bad log entry.
constexpr IdentityRefusals kRequestIdentity{kInvalidRecoveryIdentityText, kNonCanonicalRecoveryIdentityText};
constexpr IdentityRefusals kAttemptIdentity{"An attempted restoration identity is invalid.",
                                            "An attempted restoration identity is not canonical."};

// Both views refer to string literals, so they stay valid after the function that returns them
// ends.
struct ObservationWording {
  std::string_view word;
  std::string_view message;
};

// The last case leaves the switch and shares the closing return, which also gives a value to
// anything not listed. Leaving out a default lets compilers warn when an enumerator is added
// without a case.
ObservationWording wording(RestorationObservation observation) {
  switch (observation) {
    case RestorationObservation::TargetObserved:
      return {"targetObserved",
              "The recorded target driver is currently observed healthy. The original operation receipt remains "
              "unchanged; this observation does not attribute later external changes to the app."};
    case RestorationObservation::PriorStateObserved:
      return {"priorStateObserved",
              "The healthy driver recorded immediately before restoration is currently observed. The original "
              "receipt remains unchanged; restoration was not verified, and a new operation requires a fresh review."};
    case RestorationObservation::DifferentStateObserved: break;
  }
  return {"differentStateObserved",
          "The current device does not match the recorded healthy restoration target. The original receipt remains "
          "unchanged; inspect the device before another operation."};
}

}  // namespace

Result<void> parse_recovery_operation_id(std::string_view text) { return check_identity(text, kRequestIdentity); }

// The checks run in a fixed order and the first failure supplies the message, so a request that is
// both malformed and expired is reported as malformed.
Result<void> validate_recovery_request(const RecoveryRequest& request, std::uint64_t now) {
  for (const std::string* identity : {&request.operation_id, &request.source_operation_id}) {
    if (auto checked = parse_recovery_operation_id(*identity); !checked) {
      return checked;
    }
  }
  if (!base::is_lower_hex(request.target_key, base::kSha256HexLength) ||
      !base::is_lower_hex(request.reviewed_digest, base::kSha256HexLength)) {
    return fail("Invalid recovery evidence identity.");
  }
  // The restoration's identity must differ from that of the installation it goes back on, or their
  // records could not be told apart. The attempt log enforces the same rule.
  if (request.operation_id == request.source_operation_id || !request.confirmed) {
    return fail("Restoration needs its own operation identity and explicit reviewed consent.");
  }
  // The comparison must come before the subtraction, because unsigned values wrap. A review at
  // 2^64 - 100 with an expiry of 500 would otherwise give a difference of exactly 600 and pass.
  const bool window_exact = request.reviewed_at <= request.expires_at &&
                            request.expires_at - request.reviewed_at == kRestorationReviewSeconds;
  // The start is included and the end is not: a review at 1000 expiring at 1600 is accepted from
  // 1000 to 1599 and refused at 1600. A time before the review is refused too.
  if (!window_exact || now < request.reviewed_at || now >= request.expires_at) {
    return fail("This restoration review has expired. Review the recorded driver again.");
  }
  return {};
}

// Does not validate, so the caller must run validate_recovery_request first.
Result<std::string> serialize_recovery_request(const RecoveryRequest& request) { return json::write_checked(request); }

// The length is checked before parsing, so oversized input is never parsed; exactly 2048 bytes
// still pass. A request that was valid when sent can be refused here if its window closed in the
// meantime.
Result<RecoveryRequest> decode_recovery_request(std::string_view bytes, std::uint64_t now) {
  if (bytes.size() > kMaxRecoveryRequestBytes) {
    return fail("The recovery request exceeds its limit.");
  }
  auto request = json::read<RecoveryRequest>(bytes);
  if (!request) {
    return fail("The recovery request has an unsupported schema.");
  }
  if (auto valid = validate_recovery_request(*request, now); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return request;
}

// The order sets the precedence. A Windows failure gives "failed" even if a restart was requested,
// and a requested restart gives "pendingRestart" even if the target already looks healthy.
std::string_view final_restoration_outcome(const InstallStepReport& report) {
  if (report.windows_failed) return kRestorationFailed;
  if (report.restart_requested) return kRestorationPendingRestart;
  if (report.target_observed_healthy) return kRestorationRestored;
  return kRestorationVerificationRequired;
}

Result<std::string> recovery_receipt_file_name(std::string_view stage) {
  // The match is exact, so "result" gives "result.json" while "Result" is refused. No other text
  // can become part of a file name.
  if (std::find(kRecoveryReceiptStages.begin(), kRecoveryReceiptStages.end(), stage) == kRecoveryReceiptStages.end()) {
    return fail("Unknown recovery journal stage.");
  }
  std::string name(stage);
  name += kReceiptSuffix;
  return name;
}

Result<std::string> serialize_recovery_receipt(const RecoveryResult& receipt) {
  auto text = json::write_checked(receipt);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // The size is known only once the text exists. A receipt of exactly the limit is accepted.
  if (text->size() > kMaxRecoveryReceiptBytes) {
    return fail(kReceiptTooLargeText);
  }
  return text;
}

Result<RecoveryResult> read_recovery_receipt(const RecoveryReceiptTexts& receipts, std::string_view operation_id,
                                             std::string_view source_operation_id) {
  // Tries indexes 3, 2, 1, 0. The decrement sits in the condition because an unsigned index can
  // never drop below zero to end the loop.
  for (std::size_t stage = receipts.size(); stage-- > 0;) {
    if (!receipts[stage]) {
      continue;
    }
    // The first text found decides. If it is unreadable or names another operation, the search
    // stops with an error instead of falling back to an earlier stage, which would hide that the
    // restoration had gone further.
    auto receipt = json::read<RecoveryResult>(*receipts[stage]);
    if (!receipt) {
      return fail("The recovery receipt schema is invalid.");
    }
    if (receipt->schema != kReceiptSchema || receipt->operation_id != operation_id ||
        receipt->source_operation_id != source_operation_id) {
      return fail("The recovery receipt does not match the requested operation.");
    }
    // With only "prepared" and "installing" present, index 2 is read and its outcome becomes
    // "uncertain", which is_unsettled_restoration then reports as unsettled.
    if (stage != kFinalStage) {
      receipt->outcome = kRestorationUncertain;
      receipt->message = kNoFinalReceiptMessage;
    }
    return receipt;
  }
  // Reached only when all four texts are absent.
  return fail(
      "This consumed recovery identity has no readable receipt. Preserve it and inspect the device before another "
      "attempt.");
}

bool is_unsettled_restoration(const RecoveryResult& receipt) {
  const std::string_view outcome = receipt.outcome;
  if (outcome == kRestorationPrepared || outcome == kRestorationProtected || outcome == kRestorationInstalling ||
      outcome == kRestorationUncertain || outcome == kRestorationVerificationRequired) {
    return true;
  }
  if (outcome == kRestorationFailed) {
    // A recorded Windows error counts by its presence, whatever its value. Only a failure with no
    // such error and an observed problem code of 0 is settled. The order matters: the observed
    // state is read only after it is known to exist.
    return receipt.windows_error || !receipt.observed_state || receipt.observed_state->problem_code != 0;
  }
  return false;
}

// The outcome is left as it was, so an "uncertain" receipt still counts as unsettled after
// reconciliation; the observation is reported beside it, not in its place.
RecoveryResult reconcile_receipt(RecoveryResult receipt, DriverState live, RestorationObservation observation,
                                 std::uint64_t now) {
  const ObservationWording words = wording(observation);
  receipt.observed_state = std::move(live);
  receipt.reconciled_at = now;
  receipt.observation_status = std::string(words.word);
  receipt.message = words.message;
  return receipt;
}

// A missing file is a normal first use and gives an empty log. An unreadable one is an error,
// since treating it as empty would forget the identities already used.
Result<RestorationAttempts> read_restoration_attempts(std::optional<std::string_view> content) {
  if (!content) {
    return RestorationAttempts{.schema = kAttemptLogSchema, .attempts = {}};
  }
  auto log = json::read<RestorationAttempts>(*content);
  if (!log) {
    return fail("The restoration attempt log is unreadable. Preserve it and inspect Recovery.");
  }
  if (auto valid = validate_recovery_attempts(*log); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return log;
}

Result<void> validate_recovery_attempts(const RestorationAttempts& log) {
  // Checking the count first also bounds the pairwise search below to 128 * 127 / 2 = 8128
  // comparisons.
  if (log.schema != kAttemptLogSchema || log.attempts.size() > kMaxAttempts) {
    return fail("The restoration attempt log is invalid or full. Preserve it and inspect Recovery.");
  }
  for (auto attempt = log.attempts.begin(); attempt != log.attempts.end(); ++attempt) {
    for (const std::string* identity : {&attempt->source_operation_id, &attempt->operation_id}) {
      if (auto checked = check_identity(*identity, kAttemptIdentity); !checked) {
        return checked;
      }
    }
    // Looks only at earlier entries, so an attempt is not compared with itself. Source identities
    // may repeat: attempts A and B for the same source S are valid, but a second A is refused.
    const bool seen = std::any_of(log.attempts.begin(), attempt, [&](const RestorationAttempt& earlier) {
      return earlier.operation_id == attempt->operation_id;
    });
    if (seen || attempt->operation_id == attempt->source_operation_id) {
      return fail("The restoration attempt log repeats an operation identity.");
    }
  }
  return {};
}

// Works on its own copy and checks the whole log after adding, so a full log, a repeated identity
// or a malformed one yields an error and no grown log to write.
Result<RestorationAttempts> append_restoration_attempt(RestorationAttempts log, RestorationAttempt attempt) {
  log.attempts.push_back(std::move(attempt));
  if (auto valid = validate_recovery_attempts(log); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return log;
}

}  // namespace quillet::model
