#pragma once

// What the restart, restore-point and recovery commands reach, declared apart from the dispatcher
// so that only those commands and the composition root see the recovery layer.

#include <memory>

#include "base/result.h"

namespace quillet::engine {
class Engine;
}  // namespace quillet::engine

namespace quillet::native_devices {
struct RestorationServices;
}  // namespace quillet::native_devices

namespace quillet::recovery {
class RecoveryLauncher;
class RestartControl;
class RestartEvidence;
class RestorationObserver;
struct PlanEvidence;
}  // namespace quillet::recovery

namespace quillet::commands {

struct CommandRequest;

// Each must outlive the dispatcher.
struct RecoveryCommandServices {
  recovery::RecoveryLauncher& launcher;
  recovery::RestartEvidence& evidence;
  recovery::RestartControl& restart;
  // Sees a restoration's device again for its reconciliation.
  recovery::RestorationObserver& observer;
  // The native inspection's package checks and boundary locks.
  const native_devices::RestorationServices& native;
  // What a restoration review reads besides the protected records.
  const recovery::PlanEvidence& plan_evidence;
};

// The engine and the recovery services of a restart, restore-point or
// recovery command; a build without those services answers that the command
// is not built.
struct BoundRecovery {
  std::shared_ptr<engine::Engine> engine;
  RecoveryCommandServices* services;
};
Result<BoundRecovery> bound_recovery(CommandRequest& request);

}  // namespace quillet::commands
