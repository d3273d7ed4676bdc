#pragma once

// How the restoration and the restore-point creation reach their elevated
// workers: through the administrator-approval launch of this installed,
// signed program, which answers either the protected receipt or a failure
// that says whether a worker may have run.

#include "base/result.h"
#include "broker/launch_result.h"
#include "broker/recovery_workers.h"
#include "model/operations/restoration_records.h"
#include "model/operations/restore_point_records.h"

namespace quillet::recovery {

class RecoveryLauncher {
 public:
  virtual ~RecoveryLauncher() = default;
  virtual broker::LaunchResult<model::RecoveryResult> start_restore_worker(const model::RecoveryRequest& request) = 0;
  virtual broker::LaunchResult<model::RestorePointOutcome> start_restore_point_worker(
      const model::RestorePointRequest& request) = 0;
  // The running program is the protected, publisher-signed installation.
  virtual Result<void> check_signed_installation() = 0;
};

class ElevatedRecoveryLauncher final : public RecoveryLauncher {
 public:
  explicit ElevatedRecoveryLauncher(broker::RecoveryWorkerServices& services) : services_(services) {}

  broker::LaunchResult<model::RecoveryResult> start_restore_worker(const model::RecoveryRequest& request) override;
  broker::LaunchResult<model::RestorePointOutcome> start_restore_point_worker(
      const model::RestorePointRequest& request) override;
  Result<void> check_signed_installation() override;

 private:
  broker::RecoveryWorkerServices& services_;
};

}  // namespace quillet::recovery
