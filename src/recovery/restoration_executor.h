#pragma once

// What the elevated recovery worker does with a confirmed restoration request:
// it proves again, under the machine-wide operation lease, everything the
// user's review relied on; consumes the restoration's identity by creating its
// receipt folder; has the current driver exported and a restore point secured;
// installs the exact previous driver still staged in the Driver Store; and
// leaves a receipt at every stage, so that an interrupted run is recognised
// later. It never imports a backup and never retries.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "broker/broker_host.h"
#include "broker/recovery_workers.h"
#include "model/operations/restoration_records.h"
#include "native_devices/restoration_inspection.h"
#include "recovery/recorded_backup.h"
#include "recovery/recovery_history.h"
#include "windows_services/driver_service.h"
#include "windows_services/lifecycle_request.h"

namespace quillet::recovery {

inline constexpr std::string_view kCannotVerifyTokenText = "Cannot verify the recovery broker token.";
inline constexpr std::string_view kElevationRequiredText =
    "Restoration requires explicit administrator approval in the signed broker.";
inline constexpr std::string_view kNoTargetInfText = "Missing target INF";
inline constexpr std::string_view kEvidenceChangedText =
    "Recovery evidence changed after review. The old confirmation cannot authorize the changed operation.";
inline constexpr std::string_view kOperationExistsText =
    "This recovery operation already exists or cannot be created. Inspect its receipt; do not replay it.";
inline constexpr std::string_view kFinalReceiptPrefix =
    "Restoration may have run, but its final receipt could not be written. Preserve the operation and inspect "
    "Recovery. ";

// The review's own proofs, which the executor asks for again in the elevated
// process: the recorded backup of the target driver, the plan digest the user
// confirmed, and the safeguard taken before anything is installed. Each answer
// of locks keeps what it vouched for held while it lives.
class RestorationProof {
 public:
  virtual ~RestorationProof() = default;
  virtual Result<std::shared_ptr<const void>> verify_recorded_backup(const SourceBundle& source,
                                                                     std::string_view target_inf) = 0;
  virtual Result<std::string> plan_digest(const SourceBundle& source,
                                          const native_devices::RecordedDeviceInspection& inspection) = 0;
  // Exports the current driver, secures a restore point and writes the
  // "protected" receipt, which `result` then holds.
  virtual Result<std::shared_ptr<const void>> protect_before_restoration(const SafeguardInputs& inputs,
                                                                         model::RecoveryResult& result) = 0;
};

// The proofs of the restoration review over the protected data folder, with
// the recovery-protection script as `protect` runs it.
class ReviewedRestorationProof final : public RestorationProof {
 public:
  ReviewedRestorationProof(base::WallClock& clock, ProtectRecoveryTarget protect)
      : clock_(clock), protect_(std::move(protect)) {}

  Result<std::shared_ptr<const void>> verify_recorded_backup(const SourceBundle& source,
                                                             std::string_view target_inf) override;
  Result<std::string> plan_digest(const SourceBundle& source,
                                  const native_devices::RecordedDeviceInspection& inspection) override;
  Result<std::shared_ptr<const void>> protect_before_restoration(const SafeguardInputs& inputs,
                                                                 model::RecoveryResult& result) override;

 private:
  base::WallClock& clock_;
  ProtectRecoveryTarget protect_;
};

struct ExecutorServices {
  broker::BrokerHost& host;
  windows_services::OperationCoordination& coordination;
  windows_services::DriverChangeGate& change_gate;
  const native_devices::RestorationServices& native;
  RestorationProof& proof;
};

// A result means the "result" receipt was written, whatever its outcome; an
// error text means no final receipt came of this call.
Result<model::RecoveryResult> execute_protected_restoration(const model::RecoveryRequest& request,
                                                            ExecutorServices& services);

// The elevated work of the recovery worker: the restoration through the
// executor, everything else through the protected store's own work.
class ProtectedRestorationWork final : public broker::RecoveryWork {
 public:
  ProtectedRestorationWork(broker::RecoveryWork& store, ExecutorServices services)
      : store_(store), services_(services) {}

  Result<model::RecoveryResult> read_operation_recovery_receipt(std::string_view source_operation_id,
                                                                std::string_view operation_id) override {
    return store_.read_operation_recovery_receipt(source_operation_id, operation_id);
  }
  Result<model::RecoveryResult> execute_protected_operation(const model::RecoveryRequest& request) override {
    return execute_protected_restoration(request, services_);
  }
  Result<model::RestorePointOutcome> run_restore_point_worker(const model::RestorePointRequest& request) override {
    return store_.run_restore_point_worker(request);
  }
  Result<model::RestorePointOutcome> read_restore_point_receipt(std::string_view operation_id) override {
    return store_.read_restore_point_receipt(operation_id);
  }

 private:
  broker::RecoveryWork& store_;
  ExecutorServices services_;
};

}  // namespace quillet::recovery
