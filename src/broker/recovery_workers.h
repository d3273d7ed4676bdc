#pragma once

// Restorations and manual restore points are carried out by an elevated
// instance of this program started with the reviewed request as its one
// argument. The review window, the confirmation and the installation are
// checked at both ends, and the launcher believes only the protected receipt
// that the worker leaves, never the exit code alone. The work itself belongs
// to recovery, which this reaches through RecoveryWork.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "broker/broker_host.h"
#include "broker/launch_result.h"
#include "model/operations/restoration_records.h"
#include "model/operations/restore_point_records.h"

namespace quillet::broker {

inline constexpr std::string_view kRecoveryBrokerSwitch = "--recovery-broker";
inline constexpr std::string_view kRestorePointBrokerSwitch = "--restore-point-broker";

inline constexpr std::string_view kAttemptLogPrefix =
    "The broker did not start, but its attempt log could not be cleared. No restoration was launched. ";

// The worker's argument is refused before it is decoded when it is longer.
inline constexpr std::size_t kMaxRecoveryBrokerArgumentBytes = 2'800;
inline constexpr std::size_t kMaxRestorePointBrokerArgumentBytes = 12'000;

inline constexpr std::string_view kRecoveryRequestLimitText = "The recovery request exceeds its limit.";
inline constexpr std::string_view kRecoveryBrokerArgumentLimitText = "The recovery broker request exceeds its limit.";
inline constexpr std::string_view kRecoveryEncodingText = "Invalid recovery request encoding";
inline constexpr std::string_view kRestorePointEncodeText = "Cannot encode the restore-point request.";
inline constexpr std::string_view kRestorePointRequestLimitText = "The restore-point request exceeds its size limit.";
inline constexpr std::string_view kRestorePointBrokerArgumentLimitText =
    "The restore-point broker request exceeds its limit.";
inline constexpr std::string_view kRestorePointEncodingText = "Invalid restore-point request encoding.";

inline constexpr std::string_view kCannotLocateApplicationText = "Cannot locate this application.";
inline constexpr std::string_view kRestorePointPublisherPrefix =
    "Restore-point creation requires a publisher-signed application build. ";
inline constexpr std::string_view kRestorePointCancelledText =
    "Administrator approval was cancelled. No restore-point operation was started.";
inline constexpr std::string_view kRestorePointStartPrefix =
    "Cannot start the protected restore-point operation (Windows error ";
inline constexpr std::string_view kRestorePointNoHandleText =
    "Windows returned no restore-point process handle. Inspect System Protection before retrying.";
inline constexpr std::string_view kRestorePointCannotObserveText =
    "Cannot observe the restore-point operation. Inspect System Protection before retrying.";
inline constexpr std::string_view kRestorePointNoExitCodeText =
    "The restore-point process result could not be observed. Inspect System Protection before retrying.";
inline constexpr std::string_view kRestorePointExitConflictText =
    "The restore-point process exit conflicts with its protected receipt. Inspect System Protection before retrying.";
inline constexpr std::string_view kRestorePointStoppedText =
    "The restore-point operation ran past its time limit and was stopped. Inspect System Protection before "
    "retrying.";

// The elevated executors and their protected receipts.
class RecoveryWork {
 public:
  virtual ~RecoveryWork() = default;
  virtual Result<model::RecoveryResult> read_operation_recovery_receipt(std::string_view source_operation_id,
                                                                        std::string_view operation_id) = 0;
  virtual Result<model::RecoveryResult> execute_protected_operation(const model::RecoveryRequest& request) = 0;
  virtual Result<model::RestorePointOutcome> run_restore_point_worker(const model::RestorePointRequest& request) = 0;
  virtual Result<model::RestorePointOutcome> read_restore_point_receipt(std::string_view operation_id) = 0;
};

struct RecoveryWorkerServices {
  BrokerHost& host;
  RecoveryWork& work;
};

std::string attempt_log_error(std::string_view inner);

Result<std::string> encode_recovery_broker_request(const model::RecoveryRequest& request, base::WallClock& clock);
Result<model::RecoveryRequest> decode_recovery_broker_request(std::string_view argument, base::WallClock& clock);
[[nodiscard]] LaunchResult<model::RecoveryResult> start_restore_worker(const model::RecoveryRequest& request,
                                                                       RecoveryWorkerServices& services);
Result<void> run_recovery_broker(std::string_view argument, RecoveryWorkerServices& services);

Result<std::string> encode_restore_point_broker_request(const model::RestorePointRequest& request,
                                                        base::WallClock& clock);
Result<model::RestorePointRequest> decode_restore_point_broker_request(std::string_view argument,
                                                                       base::WallClock& clock);
[[nodiscard]] LaunchResult<model::RestorePointOutcome> start_restore_point_worker(
    const model::RestorePointRequest& request, RecoveryWorkerServices& services);
Result<void> run_restore_point_broker(std::string_view argument, RecoveryWorkerServices& services);

// Run before a restore point is reviewed or created; holds nothing afterwards.
Result<void> check_signed_installation(BrokerHost& host);

}  // namespace quillet::broker
