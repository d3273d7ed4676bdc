/*
 * Carries one confirmed restoration from its stored review to the receipt of the elevated worker.
 * run_restoration opens the operation frame and passes the answer of restore through it; restore
 * takes the review, builds and validates the request, drops the scan data, logs the attempt and
 * launches the worker. The order matters: the attempt must be logged before the launch, and it is
 * released only once a receipt is in hand or the launcher reports that nothing was launched. A
 * failure before the launch ends the call without a worker.
 */
#include "recovery/restoration.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/activity_history.h"
#include "engine/recovery_state.h"
#include "engine/scan_runner.h"
#include "model/scan/history.h"
#include "recovery/restoration_attempts.h"

namespace quillet::recovery {
namespace {

// The review serves at most one confirmation, whatever its outcome.
Result<model::ReviewedRestoration> take_review(engine::Engine& engine, std::string_view plan_id) {
  // Finding and erasing happen in one entry into the state, so two calls with the same id cannot
  // both get the review; the second is answered with not_found. The value is moved out before the
  // erase, which destroys the map's element.
  return engine::with_recovery_state(engine, [&](engine::RecoveryState& state) -> Result<model::ReviewedRestoration> {
    auto& reviews = state.restoration_reviews;
    const auto found = reviews.find(std::string(plan_id));
    if (found == reviews.end()) return fail(ErrorKind::not_found, kReviewUnavailableText);
    model::ReviewedRestoration review = std::move(found->second);
    reviews.erase(found);
    return review;
  });
}

// Nothing shown afterwards may describe the drivers as they were before.
Result<void> forget_scanned_drivers(engine::Engine& engine) {
  if (auto cleared = engine::clear_scan_results(engine); !cleared) return cleared;
  return engine::lock_recovery_state(engine, [](engine::RecoveryState& state) {
    state.live_status.inventory.reset();
    ++state.live_status.status_revision;
  });
}

Result<void> note_restart_requirement(engine::Engine& engine) {
  return engine::lock_recovery_state(engine, [](engine::RecoveryState& state) {
    state.live_status.reboot_required = true;
    ++state.live_status.status_revision;
  });
}

Result<model::RecoveryResult> restore(engine::Engine& engine, std::string_view plan_id, bool confirmed,
                                      RecoveryLauncher& launcher, RestartEvidence& evidence) {
  auto review = take_review(engine, plan_id);
  if (!review) return fail(review.error());
  // The review is already used up here, so a request that fails validation also costs the user a
  // new review.
  auto built = build_recovery_request(*review, confirmed, engine.clock().now_unix_seconds());
  if (!built) return fail(built.error());
  const model::RecoveryRequest& request = *built;
  if (auto settled = evidence.reconcile_protected_restoration(engine); !settled) return fail(settled.error());

  const std::filesystem::path& app_data = engine.app_data_dir();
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
      // Released before the history entry is tried, so a history that refuses the entry does not
      // leave an attempt behind for a worker that never ran.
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
  // The live flag is raised at once instead of waiting for the next read_restart_state, which
  // recomputes it from the evidence.
  if (receipt->reboot_required) {
    if (auto noted = note_restart_requirement(engine); !noted) return fail(noted.error());
  }
  // The driver change has happened and its receipt stays readable through the
  // restoration results, so a history that cannot take the entry must not turn
  // the answer into a failure the user would take for "nothing changed".
  [[maybe_unused]] const Result<void> noted =
      engine::append_activity(engine, kRecoveryActivityKind, kRecordedResultTitle, receipt->message, receipt->outcome);
  return std::move(*receipt);
}

}  // namespace

Result<model::RecoveryRequest> build_recovery_request(const model::ReviewedRestoration& review, bool confirmed,
                                                      std::uint64_t now) {
  // Times, digest and target come from the stored review; the caller adds only the confirmation
  // and the current time. The plan id becomes the operation id, and the executor names its folder
  // after it, so a second run of the same request finds that folder taken.
  model::RecoveryRequest request{.operation_id = review.plan.id,
                                 .source_operation_id = review.plan.source_operation_id,
                                 .target_key = review.plan.target.key,
                                 .reviewed_digest = review.reviewed_digest,
                                 .reviewed_at = review.plan.created_at,
                                 .expires_at = review.plan.expires_at,
                                 .confirmed = confirmed};
  if (auto valid = model::validate_recovery_request(request, now); !valid) return fail(valid.error());
  return request;
}

Result<model::RecoveryResult> run_restoration(engine::Engine& engine, std::string_view plan_id, bool confirmed,
                                              RecoveryLauncher& launcher, RestartEvidence& evidence) {
  // A frame that cannot begin returns before restore runs, so the review is still there for
  // another try. finish receives the answer of restore, whether success or failure.
  auto frame = engine::RunningOperation::begin(engine, kRestorationKind, kRestorationLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(restore(engine, plan_id, confirmed, launcher, evidence));
}

}  // namespace quillet::recovery
