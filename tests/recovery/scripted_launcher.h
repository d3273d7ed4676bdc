/*
 * Stands in for the launcher of elevated workers: the calls that start a worker count themselves
 * and return at once with an answer held in a field. Without a set answer, a restoration succeeds
 * and a restore point gives an empty outcome.
 */
#pragma once

// A launcher whose answers a test sets, and which records what it was asked
// and what the attempt log held at that moment.

#include <functional>
#include <optional>
#include <string>

#include "recovery/recovery_launcher.h"

namespace quillet::recovery::test_support {

class ScriptedLauncher final : public RecoveryLauncher {
 public:
  broker::LaunchResult<model::RecoveryResult> start_restore_worker(const model::RecoveryRequest& request) override {
    ++restorations;
    // Runs after the count and before the answer is read, so the callback sees this launch counted
    // and may still set restoration_answer.
    if (during_launch) during_launch();
    // A set answer wins, failures included. Otherwise the receipt echoes the request's identities
    // and digest, so it matches whatever was asked.
    if (restoration_answer) return *restoration_answer;
    model::RecoveryResult receipt{.schema = 1,
                                  .operation_id = request.operation_id,
                                  .source_operation_id = request.source_operation_id,
                                  .target_key = request.target_key,
                                  .outcome = "restored",
                                  .message = "The exact recorded driver is now observed.",
                                  .reviewed_digest = request.reviewed_digest};
    return receipt;
  }
  broker::LaunchResult<model::RestorePointOutcome> start_restore_point_worker(
      const model::RestorePointRequest&) override {
    ++restore_points;
    return point_answer;
  }
  Result<void> check_signed_installation() override {
    if (unsigned_build) return fail(*unsigned_build);
    return {};
  }

  std::optional<broker::LaunchResult<model::RecoveryResult>> restoration_answer;
  broker::LaunchResult<model::RestorePointOutcome> point_answer = model::RestorePointOutcome{};
  std::optional<std::string> unsigned_build;
  std::function<void()> during_launch;
  int restorations = 0;
  int restore_points = 0;
};

}  // namespace quillet::recovery::test_support
