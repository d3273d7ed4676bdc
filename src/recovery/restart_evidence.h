#pragma once

// The restart evidence of this PC: Windows Update's own observation, the
// protected store's restoration and Micro-Star LAN records, and the
// restoration attempt log in the application-data folder.

#include <string>

#include "base/clock.h"
#include "recovery/restart_state.h"
#include "recovery/restoration_settlement.h"
#include "windows_services/protected_store.h"

namespace quillet::recovery {

class ProtectedRestartEvidence final : public RestartEvidence {
 public:
  // `pinned_msi_archive_sha256`: the reviewed Micro-Star LAN archive, whose
  // stored results alone can be confirmed.
  // `observer` sees an unsettled restoration's device again at each check.
  ProtectedRestartEvidence(base::WallClock& clock, windows_services::TrustedBoundary& boundary,
                           RestorationObserver& observer, std::string pinned_msi_archive_sha256)
      : clock_(clock),
        boundary_(boundary),
        observer_(observer),
        pinned_msi_archive_sha256_(std::move(pinned_msi_archive_sha256)) {}

  Result<model::RestartStatus> observe_windows_update_restart() override;
  Result<model::PendingOperations> census_protected_operations() override;
  Result<void> reconcile_protected_restoration(engine::Engine& engine) override;
  Result<vendors::msi::MsiLanCensus> read_protected_msi_history() override;

 private:
  base::WallClock& clock_;
  windows_services::TrustedBoundary& boundary_;
  RestorationObserver& observer_;
  std::string pinned_msi_archive_sha256_;
};

}  // namespace quillet::recovery
