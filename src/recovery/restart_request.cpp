/*
 * Carries a Windows restart through two steps, a review and its confirmation. The first stores a
 * plan with an identifier and an expiry in the shared recovery state; the second must present that
 * identifier in time and uses the plan up. Both steps check the restart gate and the current
 * restart state, since either may change in between. The request to Windows is made under the
 * system mutation lease, after a history entry, and success clears the other reviews still held.
 */
#include "recovery/restart_request.h"

#include <limits>
#include <string>

#include "engine/activity_history.h"
#include "engine/recovery_state.h"
#include "model/scan/history.h"
#include "windows_services/restart_status.h"

namespace quillet::recovery {
namespace {

constexpr std::string_view kRestartRequestedStatus = "requested";

// Computes the restart state and requires it to back a restart now.
Result<void> require_current_restart(engine::Engine& engine, RestartEvidence& evidence) {
  auto status = read_restart_state(engine, evidence);
  if (!status) return fail(status.error());
  return windows_services::require_fresh_restart_requirement(*status, engine.clock().now_unix_seconds());
}

Result<model::RestartPlan> prepare_restart(engine::Engine& engine, RestartEvidence& evidence) {
  // Both checks come before the plan is made, so a refusal stores no new review.
  if (auto gate = check_restart_gate(engine, evidence); !gate) return fail(gate.error());
  if (auto current = require_current_restart(engine, evidence); !current) return fail(current.error());
  auto id = engine.uuids().next_v4();
  if (!id) return fail(id.error());
  const std::uint64_t now = engine.clock().now_unix_seconds();
  constexpr std::uint64_t kLatest = std::numeric_limits<std::uint64_t>::max();
  // The expiry stops at the largest value instead of wrapping round to a past time, which would
  // make the review expired from the start.
  model::RestartPlan plan{.id = std::move(*id),
                          .created_at = now,
                          .expires_at = now > kLatest - kRestartReviewSeconds ? kLatest : now + kRestartReviewSeconds,
                          .warnings = {std::string(kSaveYourWorkWarning), std::string(kApplicationsMayDelayWarning),
                                       std::string(kReopenIfCancelledWarning)}};
  return engine::with_recovery_state(engine, [&](engine::RecoveryState& state) -> Result<model::RestartPlan> {
    // There is one slot, so a newer review replaces the earlier one and the earlier identifier no
    // longer confirms anything.
    state.restart_review = plan;
    return plan;
  });
}

// Takes the review out under the lock, in one section with its checks, so that
// it confirms one request at most. A refused confirmation leaves it in place.
Result<std::string> take_confirmed_restart_review(engine::Engine& engine, std::string_view plan_id, bool confirmed) {
  return engine::with_recovery_state(engine, [&](engine::RecoveryState& state) -> Result<std::string> {
    std::optional<model::RestartPlan>& review = state.restart_review;
    if (!review) return fail(ErrorKind::not_found, kNoRestartReviewText);
    const std::uint64_t now = engine.clock().now_unix_seconds();
    // The start counts and the end does not: with created_at 1000 and expires_at 1300, a
    // confirmation at 1299 passes and one at 1300 is refused. A clock set back before created_at
    // refuses too.
    if (!confirmed || review->id != plan_id || now < review->created_at || now >= review->expires_at) {
      return fail(kRestartConfirmationText);
    }
    // The identifier is moved out first because the reset destroys the plan that holds it.
    std::string id = std::move(review->id);
    review.reset();
    return id;
  });
}

Result<model::RestartResult> confirm_restart(engine::Engine& engine, std::string_view plan_id, bool confirmed,
                                             RestartEvidence& evidence, RestartControl& control) {
  // The review is spent before the remaining checks, so a refusal further down requires a new
  // review, not a second confirmation.
  auto request_id = take_confirmed_restart_review(engine, plan_id, confirmed);
  if (!request_id) return fail(request_id.error());
  if (auto gate = check_restart_gate(engine, evidence); !gate) return fail(gate.error());
  if (auto installed = control.check_signed_installation(); !installed) return fail(installed.error());
  {
    // The lease lasts to the end of this block and so covers the last state check, the history
    // entry and the request itself.
    auto lease = control.acquire_system_mutation_lease();
    if (!lease) return fail(lease.error());
    // Read again under the lease, because the state seen at the review may be out of date by now.
    if (auto current = require_current_restart(engine, evidence); !current) return fail(current.error());
    // Written before the request, since a restart may leave no time afterwards. If the entry
    // cannot be written, Windows is not asked.
    if (auto noted = engine::append_activity(engine, model::history_kind::kRestart, kRestartRequestedTitle,
                                             kRestartRequestedDetail, model::history_outcome::kPending);
        !noted) {
      return fail(noted.error());
    }
    if (auto asked = control.request_windows_restart(); !asked) return fail(asked.error());
  }
  // Reached only once the request has succeeded, so a failed one leaves the other reviews as they
  // were.
  auto noted = engine::lock_recovery_state(engine, [](engine::RecoveryState& held) {
    held.live_status.restart_requested = true;
    ++held.live_status.status_revision;
    // No review made before the restart may be confirmed after it.
    held.plans.clear();
    held.restore_point_review.reset();
    held.restoration_reviews.clear();
  });
  // The restart has already been requested here, so an error from this point does not mean that it
  // is called off.
  if (!noted) return fail(noted.error());
  // The result carries the identifier of the confirmed review, which ties the two steps together.
  return model::RestartResult{.request_id = std::move(*request_id),
                              .status = std::string(kRestartRequestedStatus),
                              .message = std::string(kRestartAcceptedMessage)};
}

}  // namespace

Result<void> WindowsRestartControl::request_windows_restart() { return windows_services::request_windows_restart(); }

Result<model::RestartPlan> prepare_restart_review(engine::Engine& engine, RestartEvidence& evidence) {
  auto frame = engine::RunningOperation::begin(engine, model::history_kind::kRestartReview, kRestartReviewLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(prepare_restart(engine, evidence));
}

Result<model::RestartResult> run_restart_request(engine::Engine& engine, std::string_view plan_id, bool confirmed,
                                                 RestartEvidence& evidence, RestartControl& control) {
  auto frame = engine::RunningOperation::begin(engine, model::history_kind::kRestart, kRestartRequestLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(confirm_restart(engine, plan_id, confirmed, evidence, control));
}

// Reports the state without passing the restart gate or storing a review, so it can also answer
// when a restart would be refused.
Result<model::RestartStatus> check_restart_requirements(engine::Engine& engine, RestartEvidence& evidence) {
  auto frame = engine::RunningOperation::begin(engine, model::history_kind::kRestartStatus, kRestartStatusLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(read_restart_state(engine, evidence));
}

}  // namespace quillet::recovery
