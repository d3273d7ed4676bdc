#include "recovery/restore_point_creation.h"

#include <string>

#include "engine/activity_history.h"

namespace quillet::recovery {
namespace {

// The launcher's answer as the user sees it: a receipt is checked once more,
// and anything unconfirmed becomes an unavailable outcome that keeps the
// launcher's judgement of whether a point may exist.
model::RestorePointOutcome settle(const broker::LaunchResult<model::RestorePointOutcome>& launched,
                                  const std::string& operation_id, std::uint64_t now) {
  if (!launched) {
    return model::unconfirmed_restore_point_outcome(operation_id, launched.error().error.text,
                                                    launched.error().launched, now);
  }
  if (!model::validate_restore_point_receipt(*launched, operation_id)) {
    return model::unverified_receipt_outcome(operation_id, now);
  }
  return *launched;
}

Result<model::RestorePointCreation> create(engine::Engine& engine, const model::RestorePointRequest& request,
                                           RecoveryLauncher& launcher) {
  if (auto valid = model::validate_restore_point_request(request, engine.clock().now_unix_seconds()); !valid) {
    return fail(valid.error());
  }
  if (auto signed_build = launcher.check_signed_installation(); !signed_build) return fail(signed_build.error());
  model::RestorePointCreation creation{.outcome = settle(launcher.start_restore_point_worker(request),
                                                         request.operation_id, engine.clock().now_unix_seconds()),
                                       .history_warning = std::nullopt};
  const std::string detail = creation.outcome.message + " Operation: " + creation.outcome.operation_id;
  if (auto noted = engine::append_activity(engine, kRestorePointKind, kRestorePointTitle, detail,
                                           model::restore_point_activity_outcome(creation.outcome));
      !noted) {
    creation.history_warning = noted.error().text;
  }
  return creation;
}

}  // namespace

Result<model::RestorePointCreation> run_restore_point_creation(engine::Engine& engine,
                                                               const model::RestorePointRequest& request,
                                                               RecoveryLauncher& launcher) {
  auto frame = engine::RunningOperation::begin(engine, kRestorePointKind, kRestorePointLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(create(engine, request, launcher));
}

}  // namespace quillet::recovery
