#pragma once

// The elevated bodies behind the restoration and restore-point workers, over
// this machine's protected store. A manual restore point is created here by
// the restore-point script, and its receipt is the only answer the launcher
// believes. Restoring a previous driver needs the native restoration executor,
// which lives above this area (recovery's ProtectedRestorationWork wraps this
// work with it); on its own this work refuses before anything is changed.

#include <cstddef>
#include <string_view>

#include "broker/protected_records.h"
#include "broker/recovery_workers.h"
#include "windows_services/driver_service.h"

namespace quillet::broker {

inline constexpr std::string_view kManualRestorePointsFolder = "manual-restore-points";
inline constexpr std::string_view kRestorePointJournal = "journal.json";
inline constexpr std::string_view kRestorePointReceipt = "result.json";
// The receipt's bound; one byte more is read, so that a longer file is refused.
inline constexpr std::size_t kMaxRestorePointReceiptBytes = 8'192;

inline constexpr std::string_view kRestorationExecutorUnavailableText =
    "This build cannot restore a previous driver: its protected restoration executor is not available. No driver was "
    "changed.";
inline constexpr std::string_view kWindowsUpdateBusyText =
    "Windows Update is active or its idle state is unknown. Wait before creating a restore point.";
inline constexpr std::string_view kPreparationUnconfirmedText =
    "The protected restore-point preparation could not be confirmed.";
inline constexpr std::string_view kNoProtectedStoreText = "The protected data folder does not exist.";
inline constexpr std::string_view kCannotReadReceiptText = "Cannot read the protected restore-point receipt.";
inline constexpr std::string_view kCannotEncodeResultText = "Cannot encode the restore-point result.";
inline constexpr std::string_view kResultUncertainText =
    "The restore-point result is uncertain; preserve its protected record and inspect Windows System Protection.";
inline constexpr std::string_view kResultNotPersistedText =
    "The restore-point result is uncertain and its receipt could not be persisted.";

class ProtectedRecoveryWork final : public RecoveryWork {
 public:
  ProtectedRecoveryWork(BrokerHost& host, windows_services::OperationCoordination& coordination)
      : host_(host), coordination_(coordination) {}

  Result<model::RecoveryResult> read_operation_recovery_receipt(std::string_view source_operation_id,
                                                                std::string_view operation_id) override;
  Result<model::RecoveryResult> execute_protected_operation(const model::RecoveryRequest& request) override;
  Result<model::RestorePointOutcome> run_restore_point_worker(const model::RestorePointRequest& request) override;
  Result<model::RestorePointOutcome> read_restore_point_receipt(std::string_view operation_id) override;

 private:
  BrokerHost& host_;
  windows_services::OperationCoordination& coordination_;
};

}  // namespace quillet::broker
