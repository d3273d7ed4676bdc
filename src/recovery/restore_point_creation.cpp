/*
 * Runs both steps of a manual restore point, each inside a running engine operation. Preparing
 * passes the restart gate, builds a plan and stores it in the recovery state, where the
 * confirmation looks it up by its identifier. Confirming takes that plan out, asks the gate and
 * the signed-installation check again, and only then starts the worker. From there on a failure is
 * reported inside the creation's outcome or as a history warning, not as an error of the call.
 */
#include "recovery/restore_point_creation.h"

#include <string>

#include "engine/activity_history.h"
#include "engine/recovery_state.h"

namespace quillet::recovery {
namespace {

// The launcher's answer as the user sees it: a receipt is checked once more,
// and anything unconfirmed becomes an unavailable outcome that keeps the
// launcher's judgement of whether a point may exist.
model::RestorePointOutcome settle(const broker::LaunchResult<model::RestorePointOutcome>& launched,
                                  const std::string& operation_id, std::uint64_t now) {
  // The launch error carries its own `launched` flag, which goes into the outcome so that a launch
  // that began is told apart from one that did not.
  if (!launched) {
    return model::unconfirmed_restore_point_outcome(operation_id, launched.error().error.text,
                                                    launched.error().launched, now);
  }
  // The receipt has to fit the operation that was asked for; one that does not is replaced by an
  // unverified outcome rather than shown.
  if (!model::validate_restore_point_receipt(*launched, operation_id)) {
    return model::unverified_receipt_outcome(operation_id, now);
  }
  return *launched;
}

// The gate comes first, so a refusal leaves the review held before untouched.
Result<model::RestorePointPreparation> prepare(engine::Engine& engine, RecoveryLauncher& launcher,
                                               RestartEvidence& evidence) {
  if (auto gate = check_restart_gate(engine, evidence); !gate) return fail(gate.error());
  auto plan = build_restore_point_review(engine.uuids(), engine.clock().now_unix_seconds());
  if (!plan) return fail(plan.error());
  model::RestorePointPreparation preparation{.plan = std::move(*plan), .creation_available = true, .blocker = {}};
  // A failed check is not an error here: the plan is still stored and returned, with the reason as
  // its blocker. `create` repeats the check and does refuse.
  if (auto signed_build = launcher.check_signed_installation(); !signed_build) {
    preparation.creation_available = false;
    preparation.blocker = signed_build.error().text;
  }
  return engine::with_recovery_state(engine,
                                     [&](engine::RecoveryState& state) -> Result<model::RestorePointPreparation> {
                                       // Overwrites the review held before, whose identifier can
                                       // then no longer be confirmed.
                                       state.restore_point_review = preparation.plan;
                                       return preparation;
                                     });
}

// Takes the review out under the lock, in one section with its checks, so
// that two confirmations of one review cannot both pass.
Result<model::RestorePointRequest> take_confirmed_review(engine::Engine& engine, std::string_view plan_id,
                                                         bool confirmed) {
  return engine::with_recovery_state(engine, [&](engine::RecoveryState& state) -> Result<model::RestorePointRequest> {
    std::optional<model::RestorePointPlan>& review = state.restore_point_review;
    auto request = check_restore_point_review(review, plan_id, confirmed, engine.clock().now_unix_seconds());
    // A refused check returns before the reset, so the held review stays and can be confirmed
    // again while it is still valid.
    if (!request) return request;
    review.reset();
    return request;
  });
}

// The review is used up before the gate and the signed-installation check, so a refusal by either
// one means preparing a new review. Both are asked again because the state may have changed since
// the review was prepared.
Result<model::RestorePointCreation> create(engine::Engine& engine, std::string_view plan_id, bool confirmed,
                                           RecoveryLauncher& launcher, RestartEvidence& evidence) {
  auto request = take_confirmed_review(engine, plan_id, confirmed);
  if (!request) return fail(request.error());
  if (auto gate = check_restart_gate(engine, evidence); !gate) return fail(gate.error());
  if (auto signed_build = launcher.check_signed_installation(); !signed_build) return fail(signed_build.error());
  model::RestorePointCreation creation{.outcome = settle(launcher.start_restore_point_worker(*request),
                                                         request->operation_id, engine.clock().now_unix_seconds()),
                                       .history_warning = std::nullopt};
  const std::string detail = creation.outcome.message + " Operation: " + creation.outcome.operation_id;
  // The worker has already answered by now, so a failed history entry becomes a warning; returning
  // an error would hide an outcome in which a point may exist.
  if (auto noted = engine::append_activity(engine, kRestorePointKind, kRestorePointTitle, detail,
                                           model::restore_point_activity_outcome(creation.outcome));
      !noted) {
    creation.history_warning = noted.error().text;
  }
  return creation;
}

}  // namespace

// The new identifier is parsed under the restore-point rules before it is used, since it later
// serves as both the plan's and the operation's identifier.
Result<model::RestorePointPlan> build_restore_point_review(base::UuidSource& uuids, std::uint64_t now) {
  auto id = uuids.next_v4();
  if (!id) return fail(id.error());
  if (auto identity = model::parse_restore_point_id(*id); !identity) return fail(identity.error());
  return model::make_restore_point_plan(std::move(*id), now);
}

Result<model::RestorePointRequest> check_restore_point_review(const std::optional<model::RestorePointPlan>& review,
                                                              std::string_view plan_id, bool confirmed,
                                                              std::uint64_t now) {
  // No review and a review with another identifier get the same answer, so an outdated
  // confirmation cannot use up a newer plan.
  if (!review || review->id != plan_id) return fail(ErrorKind::not_found, kNoRestorePointReviewText);
  model::RestorePointRequest request{.operation_id = review->id,
                                     .reviewed_at = review->created_at,
                                     .expires_at = review->expires_at,
                                     .confirmed = confirmed};
  if (auto valid = model::validate_restore_point_request(request, now); !valid) return fail(valid.error());
  return request;
}

Result<model::RestorePointPreparation> prepare_restore_point_review(engine::Engine& engine, RecoveryLauncher& launcher,
                                                                    RestartEvidence& evidence) {
  auto frame = engine::RunningOperation::begin(engine, kRestorePointReviewKind, kRestorePointReviewLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(prepare(engine, launcher, evidence));
}

Result<model::RestorePointCreation> run_restore_point_creation(engine::Engine& engine, std::string_view plan_id,
                                                               bool confirmed, RecoveryLauncher& launcher,
                                                               RestartEvidence& evidence) {
  // Begun before the review is taken, so a refusal to begin leaves the review in place.
  auto frame = engine::RunningOperation::begin(engine, kRestorePointKind, kRestorePointLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(create(engine, plan_id, confirmed, launcher, evidence));
}

}  // namespace quillet::recovery
