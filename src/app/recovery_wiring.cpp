#include "app/recovery_wiring.h"

namespace quillet::app {

RecoveryWiring::RecoveryWiring(LifecycleWiring& lifecycle, std::string pinned_msi_archive_sha256)
    : installation_(installation_thumbprint()),
      host_{.installation = installation_, .wall_clock = wall_, .monotonic_clock = monotonic_, .sleeper = sleeper_},
      work_(host_, lifecycle.coordination()),
      worker_services_{.host = host_, .work = work_},
      launcher_(worker_services_),
      evidence_(wall_, boundary_, std::move(pinned_msi_archive_sha256)),
      restart_(launcher_, lifecycle.coordination()),
      services_{.launcher = launcher_, .evidence = evidence_, .restart = restart_} {}

}  // namespace quillet::app
