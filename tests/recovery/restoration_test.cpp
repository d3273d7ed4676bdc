/*
 * Confirms stored reviews through run_restoration with a scripted launcher and scripted evidence,
 * then looks at what is left in the attempt log, the activity history and the live status. An
 * attempt is logged before the launch and removed once a receipt arrives or the launcher says that
 * nothing started; a worker lost after its start leaves it there. Confirming uses a review up, so
 * restore() stores a new one for each call. The launcher's during_launch hook lets a test read or
 * spoil files while the worker would be running.
 */
#include "recovery/restoration.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "json/record.h"
#include "recovery/restoration_attempts.h"
#include "recovery/restoration_settlement.h"
#include "scripted_evidence.h"
#include "scripted_launcher.h"

namespace quillet::recovery {
namespace {

using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;

constexpr std::string_view kRestorationId = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
constexpr std::string_view kSourceId = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The review that prepare_restoration would have left for `plan_id`.
model::ReviewedRestoration stored_review(std::string_view plan_id) {
  // The review is already 5 seconds old at kStartTime, so it ends 5 seconds before kStartTime plus
  // kRestorationReviewSeconds; the expiry check relies on this. Target key and digest repeat in
  // the receipt of the first test.
  return {.plan = {.id = std::string(plan_id),
                   .source_operation_id = std::string(kSourceId),
                   .target = {.key = std::string(64, 'd')},
                   .created_at = kStartTime - 5,
                   .expires_at = kStartTime - 5 + model::kRestorationReviewSeconds},
          .reviewed_digest = std::string(64, 'e')};
}

class RestorationTest : public ::testing::Test {
 protected:
  // An inventory is put in place so that a test can tell a scan that was dropped from one that was
  // kept.
  RestorationTest() {
    engine_ = harness_.open_ok();
    engine::test_support::with_state(
        *engine_, [](engine::EngineState& state) { state.live_status.inventory = model::Inventory{}; });
    // What the log held while the worker ran.
    launcher_.during_launch = [this] { logged_during_launch_ = read_recovery_attempts(harness_.app_dir())->attempts; };
  }

  std::vector<model::RestorationAttempt> logged() { return read_recovery_attempts(harness_.app_dir())->attempts; }

  std::string newest_activity() { return engine::test_support::newest_activity(*engine_); }

  // Stores the review of `plan_id` and confirms it, as the user would.
  Result<model::RecoveryResult> restore(std::string_view plan_id = kRestorationId, bool confirmed = true) {
    // insert_or_assign replaces a review left under the same id, so repeated calls with one id
    // each start from an unused review.
    engine::test_support::with_state(*engine_, [&](engine::EngineState& state) {
      state.restoration_reviews.insert_or_assign(std::string(plan_id), stored_review(plan_id));
    });
    return run_restoration(*engine_, plan_id, confirmed, launcher_, evidence_);
  }

  model::EngineStatus status() {
    model::EngineStatus live;
    engine::test_support::with_state(*engine_, [&](engine::EngineState& state) { live = state.live_status; });
    return live;
  }

  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  test_support::ScriptedLauncher launcher_;
  test_support::ScriptedEvidence evidence_{harness_.clock};
  std::vector<model::RestorationAttempt> logged_during_launch_;
};

TEST_F(RestorationTest, AnAttemptIsLoggedWhileTheWorkerRunsAndItsReceiptIsRecorded) {
  model::RecoveryResult waiting{.schema = 1,
                                .operation_id = std::string(kRestorationId),
                                .source_operation_id = std::string(kSourceId),
                                .target_key = std::string(64, 'd'),
                                .outcome = "pendingRestart",
                                .message = "Windows requires a restart to complete restoration.",
                                .reboot_required = true,
                                .reviewed_digest = std::string(64, 'e')};
  launcher_.restoration_answer = waiting;
  auto restored = restore();
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(*restored, waiting);
  ASSERT_EQ(logged_during_launch_.size(), 1u);
  EXPECT_EQ(logged_during_launch_[0].operation_id, kRestorationId);
  EXPECT_EQ(logged_during_launch_[0].source_operation_id, kSourceId);
  // A receipt ends the attempt even when it still awaits a restart; from then on the receipt
  // speaks for the restoration.
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(newest_activity(),
            "recovery|Recorded restoration result|Windows requires a restart to complete restoration.|pendingRestart");
  const model::EngineStatus live = status();
  EXPECT_TRUE(live.reboot_required);
  // The scan is dropped because it describes the driver from before the restoration.
  EXPECT_FALSE(live.inventory);
  EXPECT_FALSE(live.operation);

  // A later receipt that needs no restart never clears the requirement.
  launcher_.restoration_answer.reset();
  ASSERT_TRUE(restore("3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f"));
  EXPECT_TRUE(status().reboot_required);
}

TEST_F(RestorationTest, AFailedLaunchKeepsItsAttemptOnlyWhenAWorkerMayHaveRun) {
  struct Case {
    std::string label;
    bool launched;
    std::size_t attempts_left;
    ErrorKind kind;
    std::string activity;
  };
  // The user's own "No" at the elevation prompt is a cancellation; a worker lost after its start is a failure.
  const Case cases[] = {
      {"declined", false, 0, ErrorKind::cancelled,
       "restore|Restoring the reviewed driver|Restoration " + std::string(kRestorationId) + ": Declined.|cancelled"},
      {"lost", true, 1, ErrorKind::unavailable,
       "restore|Restoring the reviewed driver|Restoration " + std::string(kRestorationId) + ": Lost.|failed"},
  };
  for (const Case& each : cases) {
    // Each case starts without a log, so attempts_left counts only that case's own attempt.
    std::filesystem::remove(harness_.file(model::kRestorationAttemptsFileName));
    const std::string text = each.launched ? "Lost." : "Declined.";
    // The launched flag decides what happens to the attempt: false means no worker can have
    // touched the driver, so the entry is removed; true means one may have, so the entry stays
    // until a receipt answers for it.
    launcher_.restoration_answer =
        std::unexpected(broker::LaunchFailure{.error = Error{text, each.kind}, .launched = each.launched});
    auto refused = restore();
    ASSERT_FALSE(refused) << each.label;
    EXPECT_EQ(refused.error().text, "Restoration " + std::string(kRestorationId) + ": " + text) << each.label;
    EXPECT_EQ(logged().size(), each.attempts_left) << each.label;
    EXPECT_EQ(newest_activity(), each.activity) << each.label;
  }
  // The declined launch also said that nothing was started, before the failure itself.
  std::vector<std::string> titles;
  engine::test_support::with_state(*engine_, [&](engine::EngineState& state) {
    for (const auto& entry : state.history) titles.push_back(entry.title);
  });
  // History runs newest first: the lost failure, the declined failure, then the note of the
  // declined launch, which was written before its failure.
  EXPECT_EQ(titles, (std::vector<std::string>{"Restoring the reviewed driver", "Restoring the reviewed driver",
                                              std::string(kNotStartedTitle)}));
}

TEST_F(RestorationTest, AnAttemptThatCannotBeClearedSaysNoRestorationWasLaunched) {
  launcher_.restoration_answer =
      std::unexpected(broker::LaunchFailure{.error = Error{"Declined.", ErrorKind::cancelled}, .launched = false});
  // Replaces the fixture's hook. The log is spoiled after the attempt was written and before the
  // launcher answers, so the write succeeds and only the clearing afterwards fails.
  launcher_.during_launch = [this] { harness_.write(model::kRestorationAttemptsFileName, "not a log"); };
  auto refused = restore();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "The broker did not start, but its attempt log could not be cleared. No restoration was launched. The "
            "restoration attempt log is unreadable. Preserve it and inspect Recovery.");
}

TEST_F(RestorationTest, NothingIsLaunchedForAnUnusableReviewAnUnsettledRestorationOrAFullLog) {
  auto refused = restore(kRestorationId, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Restoration needs its own operation identity and explicit reviewed consent.");
  EXPECT_TRUE(status().inventory) << "an unconfirmed restoration leaves the scan as it was";
  // The refused confirmation used the review up.
  refused = run_restoration(*engine_, kRestorationId, true, launcher_, evidence_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kReviewUnavailableText);

  // At start + limit the review, which ended at start - 5 + limit, is 5 seconds past its end. The
  // clock is moved back below so that later refusals come from their own cause.
  harness_.clock.advance(std::chrono::seconds(model::kRestorationReviewSeconds));
  refused = restore();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "This restoration review has expired. Review the recorded driver again.");
  harness_.clock.advance(-std::chrono::seconds(model::kRestorationReviewSeconds));

  evidence_.settlement = fail(unresolved_restoration_text(kSourceId));
  refused = restore();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, unresolved_restoration_text(kSourceId));
  EXPECT_TRUE(status().inventory) << "an unsettled restoration leaves the scan as it was";
  // Settled again, or this refusal would hide the one for the full log.
  evidence_.settlement = {};

  model::RestorationAttempts full{.schema = 1, .attempts = {}};
  // 128 attempts fill the log, so the restoration's own would be the 129th; it is refused before
  // the launch, and the log keeps its 128 entries.
  for (std::uint64_t n = 1; n <= 128; ++n) {
    full.attempts.push_back({.source_operation_id = std::string(kSourceId),
                             .operation_id = engine::test_support::CountingUuids::nth(n),
                             .created_at = kStartTime});
  }
  ASSERT_TRUE(write_recovery_attempts(harness_.app_dir(), full));
  refused = restore();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The restoration attempt log is invalid or full. Preserve it and inspect Recovery.");
  EXPECT_EQ(logged().size(), 128u);
  // Counts over the whole test, so it covers each refusal above.
  EXPECT_EQ(launcher_.restorations, 0);
}

// The driver has changed by then, so an answer of failure would tell the user
// the opposite of what happened.
TEST_F(RestorationTest, AReceiptIsAnsweredEvenWhenItsActivityEntryCannotBeSaved) {
  launcher_.during_launch = [this] {
    // The file has to go first, since a directory cannot be created where a file stands. The
    // nested folder keeps history.json a non-empty directory, so saving a file under that name
    // fails.
    std::filesystem::remove(harness_.file("history.json"));
    std::filesystem::create_directories(harness_.file("history.json") / "in-the-way");
  };
  auto restored = restore();
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(restored->outcome, "restored");
  EXPECT_TRUE(logged().empty());
  EXPECT_FALSE(status().last_error);
}

}  // namespace
}  // namespace quillet::recovery
