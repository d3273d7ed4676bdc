#pragma once

// The restart evidence of this PC: Windows Update's own observation, the
// protected store's restoration records, the restoration attempt log in the
// application-data folder, and the restart checks of the sources that install
// drivers of their own.

#include <span>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "recovery/restart_check.h"
#include "recovery/restart_state.h"
#include "recovery/restoration_settlement.h"

namespace quillet::recovery {

class ProtectedRestartEvidence final : public RestartEvidence {
 public:
  // `observer` sees an unsettled restoration's device again at each check;
  // `restart_checks`, which must outlive the evidence, are joined in their order.
  ProtectedRestartEvidence(base::WallClock& clock, RestorationObserver& observer,
                           std::vector<RestartCheck*> restart_checks)
      : clock_(clock), observer_(observer), restart_checks_(std::move(restart_checks)) {}

  Result<model::RestartStatus> observe_windows_update_restart() override;
  Result<model::PendingOperations> census_protected_operations() override;
  Result<void> reconcile_protected_restoration(engine::Engine& engine) override;
  std::span<RestartCheck* const> restart_checks() override { return restart_checks_; }

 private:
  base::WallClock& clock_;
  RestorationObserver& observer_;
  std::vector<RestartCheck*> restart_checks_;
};

}  // namespace quillet::recovery
