#pragma once

// The records that cross the boundary of a restoration: the confirmed request
// handed to the elevated worker, the receipts it leaves per stage, and the
// per-user log of every restoration identity handed to a worker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::model {

// A restoration review may be confirmed for exactly this long.
inline constexpr std::uint64_t kRestorationReviewSeconds = 600;

struct RecoveryRequest {
  std::string operation_id{};
  std::string source_operation_id{};
  std::string target_key{};
  std::string reviewed_digest{};
  std::uint64_t reviewed_at{};
  std::uint64_t expires_at{};
  bool confirmed{};

  friend bool operator==(const RecoveryRequest&, const RecoveryRequest&) = default;
  static const json::RecordTable<RecoveryRequest> json_table;
};

// Outcome words of a receipt, in the order a restoration passes through them.
inline constexpr std::string_view kRestorationPrepared = "prepared";
inline constexpr std::string_view kRestorationProtected = "protected";
inline constexpr std::string_view kRestorationInstalling = "installing";
inline constexpr std::string_view kRestorationFailed = "failed";
inline constexpr std::string_view kRestorationPendingRestart = "pendingRestart";
inline constexpr std::string_view kRestorationRestored = "restored";
inline constexpr std::string_view kRestorationVerificationRequired = "verificationRequired";
inline constexpr std::string_view kRestorationUncertain = "uncertain";

inline constexpr std::string_view kPreparedMessage =
    "The reviewed restoration identity is consumed; no driver has been changed.";
inline constexpr std::string_view kProtectedWithNewPointMessage =
    "The current driver backup and a new Windows restore point were verified.";
inline constexpr std::string_view kProtectedWithInstallPointMessage =
    "The current driver backup was verified. Windows did not create a new restore point, so the verified restore "
    "point made before this driver was installed protects this restoration.";
inline constexpr std::string_view kInstallingMessage =
    "Windows is applying the exact reviewed previous driver. A missing final receipt must be treated as uncertain.";
inline constexpr std::string_view kWindowsRejectedMessage =
    "Windows rejected or could not complete restoration. Inspect the observed device state and protected safeguard "
    "before another attempt.";
inline constexpr std::string_view kPendingRestartMessage =
    "Windows requires a restart to complete restoration. Save your work and restart when ready; final adoption "
    "remains unverified.";
inline constexpr std::string_view kRestoredMessage =
    "The exact recorded driver is now observed on the selected device with no reported device problem.";
inline constexpr std::string_view kVerificationRequiredMessage =
    "Windows returned, but the expected healthy driver state was not verified. No automatic retry or second rollback "
    "was attempted.";
inline constexpr std::string_view kNoFinalReceiptMessage =
    "This operation has no final protected receipt. It must not be retried automatically; the last observation is "
    "not proof of completion.";

struct RecoveryResult {
  std::uint32_t schema{};
  std::string operation_id{};
  std::string source_operation_id{};
  std::string target_key{};
  std::uint64_t created_at{};
  std::optional<std::uint64_t> uptime_ms{};
  std::optional<std::string> boot_id{};
  std::string outcome{};
  std::string message{};
  bool reboot_required{};
  std::optional<std::uint32_t> windows_error{};
  std::optional<std::uint32_t> restore_point_id{};
  DriverState before_state{};
  DriverState target_state{};
  std::optional<DriverState> observed_state{};
  std::string reviewed_digest{};
  std::optional<std::uint64_t> reconciled_at{};
  std::optional<std::string> observation_status{};

  friend bool operator==(const RecoveryResult&, const RecoveryResult&) = default;
  static const json::RecordTable<RecoveryResult> json_table;
};

// What the protected records leave open: restorations that still need a restart and those whose
// outcome is not settled. Both lists are sorted and free of duplicates.
struct PendingOperations {
  std::uint64_t checked_at{};
  std::vector<std::string> pending_restart_operation_ids{};
  std::vector<std::string> unresolved_operation_ids{};

  friend bool operator==(const PendingOperations&, const PendingOperations&) = default;
  static const json::RecordTable<PendingOperations> json_table;
};

struct RestorationAttempt {
  std::string source_operation_id{};
  std::string operation_id{};
  std::uint64_t created_at{};

  friend bool operator==(const RestorationAttempt&, const RestorationAttempt&) = default;
  static const json::RecordTable<RestorationAttempt> json_table;
};

struct RestorationAttempts {
  std::uint32_t schema{};
  std::vector<RestorationAttempt> attempts{};

  friend bool operator==(const RestorationAttempts&, const RestorationAttempts&) = default;
  static const json::RecordTable<RestorationAttempts> json_table;
};

inline constexpr std::string_view kRestorationAttemptsFileName = "recovery-attempts.json";
// Bound given to the bounded reader for the attempt log.
inline constexpr std::size_t kMaxRestorationAttemptsBytes = 65'536;

inline constexpr std::string_view kInvalidRecoveryIdentityText = "Invalid recovery operation identity.";
inline constexpr std::string_view kNonCanonicalRecoveryIdentityText =
    "Recovery identities must be canonical random UUIDs.";

// The check every recovery identity passes before it names a folder, a
// receipt, an attempt or a request.
Result<void> parse_recovery_operation_id(std::string_view text);

// The checks of the application before encoding and of the worker after decoding.
Result<void> validate_recovery_request(const RecoveryRequest& request, std::uint64_t now);

// The JSON text of a request is bounded wherever it is read.
inline constexpr std::size_t kMaxRecoveryRequestBytes = 2'048;

// The compact JSON text, keys in record order, that the elevated worker receives.
Result<std::string> serialize_recovery_request(const RecoveryRequest& request);
// Reads that text back and validates it against `now`.
Result<RecoveryRequest> decode_recovery_request(std::string_view bytes, std::uint64_t now);

// The outcome of an installation step that ran, in the order the checks apply.
struct InstallStepReport {
  bool windows_failed = false;
  bool restart_requested = false;
  // The observed driver is the target driver (by the recorded-state comparison)
  // and reports problem code 0.
  bool target_observed_healthy = false;
};
std::string_view final_restoration_outcome(const InstallStepReport& report);

// The stages of the receipts, each kept in "<stage>.json".
inline constexpr std::array<std::string_view, 4> kRecoveryReceiptStages = {"prepared", "protected", "installing",
                                                                           "result"};
inline constexpr std::size_t kMaxRecoveryReceiptBytes = 4'194'304;

// "<stage>.json" for one of the four stages.
Result<std::string> recovery_receipt_file_name(std::string_view stage);

inline constexpr std::string_view kReceiptTooLargeText = "Recovery receipt exceeded its limit.";

// The JSON text of a receipt, within its bound.
Result<std::string> serialize_recovery_receipt(const RecoveryResult& receipt);

// The texts of the receipts present, indexed like kRecoveryReceiptStages.
using RecoveryReceiptTexts = std::array<std::optional<std::string>, kRecoveryReceiptStages.size()>;

// The most advanced receipt present, checked against the requested identities;
// anything short of the final receipt reads as "uncertain".
Result<RecoveryResult> read_recovery_receipt(const RecoveryReceiptTexts& receipts, std::string_view operation_id,
                                             std::string_view source_operation_id);

// Whether a restoration still needs a reconciliation: an unfinished or
// unverified one, or a failure that Windows reported or that left the device
// unobserved or unhealthy. A pending restart is not reconciliation's concern.
bool is_unsettled_restoration(const RecoveryResult& receipt);

enum class RestorationObservation { TargetObserved, PriorStateObserved, DifferentStateObserved };

// The reconciliation answer: the receipt with what was observed at `now`. The
// stored receipt itself is never changed.
RecoveryResult reconcile_receipt(RecoveryResult receipt, DriverState live, RestorationObservation observation,
                                 std::uint64_t now);

// Reads `recovery-attempts.json`; nullopt stands for a missing file.
Result<RestorationAttempts> read_restoration_attempts(std::optional<std::string_view> content);

Result<void> validate_recovery_attempts(const RestorationAttempts& log);

// The log grown by one attempt, validated; the worker may start only after it is written.
Result<RestorationAttempts> append_restoration_attempt(RestorationAttempts log, RestorationAttempt attempt);

}  // namespace quillet::model
