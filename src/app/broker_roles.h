#pragma once

// The elevated worker roles and the installer steps of the process entry,
// each wired to its services.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "broker/operation_lease.h"
#include "broker/registered_sibling.h"
#include "engine/driver_service_lifecycle.h"
#include "engine/protected_operation_services.h"
#include "recovery/restart_check.h"
#include "windows_services/lifecycle_request.h"
#include "windows_services/protected_store.h"

namespace quillet::app {

// The installation area's boundary check, as the protected store's readers take it.
class InstallationBoundary final : public windows_services::TrustedBoundary {
 public:
  Result<std::shared_ptr<void>> hold_inside(std::string_view object_path, std::string_view boundary_path,
                                            bool object_is_folder) override;
};

// The restart check of every registered source that records installations of
// its own, in registration order, over `boundary` (which must outlive them).
// `pinned_package_sha256`: the reviewed package whose stored results alone a
// check can confirm; this build pins none.
class RegisteredRestartChecks {
 public:
  RegisteredRestartChecks(windows_services::TrustedBoundary& boundary, std::string_view pinned_package_sha256);

  std::vector<recovery::RestartCheck*> checks() const;

 private:
  std::vector<std::unique_ptr<recovery::RestartCheck>> checks_;
};

// The Windows Update lifecycle runner over the machine-wide operation lease,
// behind the sources' driver-change gate: the same in the application, which
// keeps it for its whole run, and in the elevated download worker. A change
// that starts in one is refused by the lease in the other, and in the sibling
// application.
class LifecycleWiring {
 public:
  // `pinned_package_sha256`: as RegisteredRestartChecks'.
  explicit LifecycleWiring(std::string_view pinned_package_sha256 = {});
  LifecycleWiring(const LifecycleWiring&) = delete;
  LifecycleWiring& operator=(const LifecycleWiring&) = delete;

  windows_services::OperationCoordination& coordination() { return coordination_; }
  engine::LifecycleRunner& runner() { return runner_; }
  windows_services::DriverChangeGate& change_gate() { return change_gate_; }

 private:
  broker::RegisteredSibling sibling_;
  broker::LeaseCoordination coordination_{sibling_};
  InstallationBoundary boundary_;
  RegisteredRestartChecks restart_checks_;
  recovery::RestartCheckGate change_gate_;
  engine::DriverServiceLifecycleRunner runner_;
};

// Runs the worker of `role` (its switch) with its one value.
Result<void> run_worker_role(std::string_view role, std::string_view value);

// Whether `role` is the switch of a registered source's protected installation worker.
bool is_protected_install_role(std::string_view role);

// The publisher certificate the installation's own checks pin (the restore-point
// and restoration workers and their launch): the maker's, except in test builds,
// which are never shipped and pin the test certificate the window's end-to-end
// test signs its installed copy with.
std::string installation_thumbprint();

// Whether the installer step (its switch) confirms or changes the installation's registration.
bool is_registration_step(std::string_view step);
// Runs such a step; its answer is one JSON line.
Result<std::string> run_registration_step(std::string_view step);
// Runs the self-upgrade of the step that installs or recovers a staged upgrade; its answer is the
// outcome's text.
Result<std::string> run_upgrade_step(std::string_view step);

}  // namespace quillet::app
