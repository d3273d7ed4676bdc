#include "recovery/restoration.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "json/record.h"
#include "recovery/restoration_attempts.h"
#include "scripted_launcher.h"

namespace quillet::recovery {
namespace {

using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;

constexpr std::string_view kRestorationId = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
constexpr std::string_view kSourceId = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

model::RecoveryRequest confirmed_restoration() {
  return {.operation_id = std::string(kRestorationId),
          .source_operation_id = std::string(kSourceId),
          .target_key = std::string(64, 'd'),
          .reviewed_digest = std::string(64, 'e'),
          .reviewed_at = kStartTime - 5,
          .expires_at = kStartTime - 5 + model::kRestorationReviewSeconds,
          .confirmed = true};
}

class RestorationTest : public ::testing::Test {
 protected:
  RestorationTest() {
    engine_ = harness_.open_ok();
    engine::test_support::with_state(
        *engine_, [](engine::EngineState& state) { state.live_status.inventory = model::Inventory{}; });
    // What the log held while the worker ran.
    launcher_.during_launch = [this] { logged_during_launch_ = read_recovery_attempts(harness_.app_dir())->attempts; };
  }

  std::vector<model::RestorationAttempt> logged() { return read_recovery_attempts(harness_.app_dir())->attempts; }

  std::string newest_activity() { return engine::test_support::newest_activity(*engine_); }

  model::EngineStatus status() {
    model::EngineStatus live;
    engine::test_support::with_state(*engine_, [&](engine::EngineState& state) { live = state.live_status; });
    return live;
  }

  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  test_support::ScriptedLauncher launcher_;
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
  auto restored = run_restoration(*engine_, confirmed_restoration(), launcher_);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(*restored, waiting);
  ASSERT_EQ(logged_during_launch_.size(), 1u);
  EXPECT_EQ(logged_during_launch_[0].operation_id, kRestorationId);
  EXPECT_EQ(logged_during_launch_[0].source_operation_id, kSourceId);
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(newest_activity(),
            "recovery|Recorded restoration result|Windows requires a restart to complete restoration.|pendingRestart");
  const model::EngineStatus live = status();
  EXPECT_TRUE(live.reboot_required);
  EXPECT_FALSE(live.inventory);
  EXPECT_FALSE(live.operation);

  // A later receipt that needs no restart never clears the requirement.
  auto again = confirmed_restoration();
  again.operation_id = "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f";
  launcher_.restoration_answer.reset();
  ASSERT_TRUE(run_restoration(*engine_, again, launcher_));
  EXPECT_TRUE(status().reboot_required);
}

TEST_F(RestorationTest, AFailedLaunchKeepsItsAttemptOnlyWhenAWorkerMayHaveRun) {
  struct Case {
    std::string label;
    bool launched;
    std::size_t attempts_left;
    std::string activity;
  };
  const Case cases[] = {
      {"declined", false, 0,
       "restore|Restoring the reviewed driver|Restoration " + std::string(kRestorationId) + ": Declined.|failed"},
      {"lost", true, 1,
       "restore|Restoring the reviewed driver|Restoration " + std::string(kRestorationId) + ": Lost.|failed"},
  };
  for (const Case& each : cases) {
    std::filesystem::remove(harness_.file(model::kRestorationAttemptsFileName));
    const std::string text = each.launched ? "Lost." : "Declined.";
    launcher_.restoration_answer =
        std::unexpected(broker::LaunchFailure{.error = Error{text, ErrorKind::cancelled}, .launched = each.launched});
    auto refused = run_restoration(*engine_, confirmed_restoration(), launcher_);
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
  EXPECT_EQ(titles, (std::vector<std::string>{"Restoring the reviewed driver", "Restoring the reviewed driver",
                                              std::string(kNotStartedTitle)}));
}

TEST_F(RestorationTest, AnAttemptThatCannotBeClearedSaysNoRestorationWasLaunched) {
  launcher_.restoration_answer =
      std::unexpected(broker::LaunchFailure{.error = Error{"Declined.", ErrorKind::cancelled}, .launched = false});
  launcher_.during_launch = [this] { harness_.write(model::kRestorationAttemptsFileName, "not a log"); };
  auto refused = run_restoration(*engine_, confirmed_restoration(), launcher_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "The broker did not start, but its attempt log could not be cleared. No restoration was launched. The "
            "restoration attempt log is unreadable. Preserve it and inspect Recovery.");
}

TEST_F(RestorationTest, NothingIsLaunchedForAnInvalidRequestOrAFullLog) {
  auto unconfirmed = confirmed_restoration();
  unconfirmed.confirmed = false;
  auto refused = run_restoration(*engine_, unconfirmed, launcher_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Restoration needs its own operation identity and explicit reviewed consent.");
  EXPECT_TRUE(status().inventory) << "an unconfirmed restoration leaves the scan as it was";

  model::RestorationAttempts full{.schema = 1, .attempts = {}};
  for (std::uint64_t n = 1; n <= 128; ++n) {
    full.attempts.push_back({.source_operation_id = std::string(kSourceId),
                             .operation_id = engine::test_support::CountingUuids::nth(n),
                             .created_at = kStartTime});
  }
  ASSERT_TRUE(write_recovery_attempts(harness_.app_dir(), full));
  refused = run_restoration(*engine_, confirmed_restoration(), launcher_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The restoration attempt log is invalid or full. Preserve it and inspect Recovery.");
  EXPECT_EQ(logged().size(), 128u);
  EXPECT_EQ(launcher_.restorations, 0);
}

}  // namespace
}  // namespace quillet::recovery
