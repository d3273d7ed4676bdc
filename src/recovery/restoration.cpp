#include "recovery/restoration.h"

#include <string>

#include "engine/activity_history.h"
#include "engine/engine_state.h"
#include "engine/scan_runner.h"
#include "model/scan/history.h"
#include "recovery/restoration_attempts.h"

namespace quillet::recovery {
namespace {

// Nothing shown afterwards may describe the drivers as they were before.
Result<void> forget_scanned_drivers(engine::Engine& engine) {
  if (auto cleared = engine::clear_scan_results(engine); !cleared) return cleared;
  auto state = engine::lock_operation_state(engine);
  if (!state) return fail(state.error());
  (**state).live_status.inventory.reset();
  ++(**state).live_status.status_revision;
  return {};
}

Result<void> note_restart_requirement(engine::Engine& engine) {
  auto state = engine::lock_operation_state(engine);
  if (!state) return fail(state.error());
  (**state).live_status.reboot_required = true;
  ++(**state).live_status.status_revision;
  return {};
}

Result<model::RecoveryResult> restore(engine::Engine& engine, const model::RecoveryRequest& request,
                                      RecoveryLauncher& launcher) {
  const std::filesystem::path& app_data = engine.app_data_dir();
  if (auto valid = model::validate_recovery_request(request, engine.clock().now_unix_seconds()); !valid) {
    return fail(valid.error());
  }
  if (auto forgotten = forget_scanned_drivers(engine); !forgotten) return fail(forgotten.error());
  if (auto logged = add_recovery_attempt(app_data, {.source_operation_id = request.source_operation_id,
                                                    .operation_id = request.operation_id,
                                                    .created_at = engine.clock().now_unix_seconds()});
      !logged) {
    return fail(logged.error());
  }

  auto receipt = launcher.start_restore_worker(request);
  if (!receipt) {
    const broker::LaunchFailure& launch = receipt.error();
    if (!launch.launched) {
      if (auto released = release_recovery_attempt(app_data, request.operation_id); !released) {
        return fail(released.error().kind, broker::attempt_log_error(released.error().text));
      }
      if (auto noted = engine::append_activity(engine, kRecoveryActivityKind, kNotStartedTitle, launch.error.text,
                                               model::history_outcome::kFailed);
          !noted) {
        return fail(noted.error());
      }
    }
    // A worker that may have run keeps its attempt: only its receipt can say what happened.
    return fail(launch.error.kind, "Restoration " + request.operation_id + ": " + launch.error.text);
  }

  if (auto released = release_recovery_attempt(app_data, request.operation_id); !released) {
    return fail(released.error());
  }
  if (receipt->reboot_required) {
    if (auto noted = note_restart_requirement(engine); !noted) return fail(noted.error());
  }
  if (auto noted = engine::append_activity(engine, kRecoveryActivityKind, kRecordedResultTitle, receipt->message,
                                           receipt->outcome);
      !noted) {
    return fail(noted.error());
  }
  return std::move(*receipt);
}

}  // namespace

Result<model::RecoveryResult> run_restoration(engine::Engine& engine, const model::RecoveryRequest& request,
                                              RecoveryLauncher& launcher) {
  auto frame = engine::RunningOperation::begin(engine, kRestorationKind, kRestorationLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(restore(engine, request, launcher));
}

}  // namespace quillet::recovery
