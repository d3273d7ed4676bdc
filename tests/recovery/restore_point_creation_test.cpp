#include "recovery/restore_point_creation.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "scripted_launcher.h"

namespace quillet::recovery {
namespace {

using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;

constexpr std::string_view kPointId = "3c4d5e6f-7081-4293-a4b5-c6d7e8f90a1b";

model::RestorePointRequest confirmed_point() {
  return {.operation_id = std::string(kPointId),
          .reviewed_at = kStartTime - 5,
          .expires_at = kStartTime - 5 + model::kRestorePointReviewSeconds,
          .confirmed = true};
}

model::RestorePointOutcome created_point(std::string_view operation_id = kPointId) {
  return {.schema = 1,
          .operation_id = std::string(operation_id),
          .status = model::RestorePointStatus::Created,
          .created_at = kStartTime,
          .restore_point_id = 9,
          .message = "Windows created a new system restore point.",
          .may_have_created = true};
}

class RestorePointCreationTest : public ::testing::Test {
 protected:
  RestorePointCreationTest() { engine_ = harness_.open_ok(); }

  std::string newest_activity() {
    std::string line;
    engine::test_support::with_state(*engine_, [&](engine::EngineState& state) {
      if (state.history.empty()) return;
      const model::HistoryEntry& entry = state.history.front();
      line = entry.kind + "|" + entry.title + "|" + entry.detail + "|" + entry.outcome;
    });
    return line;
  }

  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  test_support::ScriptedLauncher launcher_;
};

TEST_F(RestorePointCreationTest, EveryAnswerOfTheWorkerBecomesAnOutcomeThatSaysWhetherAPointMayExist) {
  constexpr std::string_view kUnverified =
      "The restore-point result could not be verified. Inspect Windows System Protection before another attempt.";
  const auto launch_failure = [](std::string text, bool launched) -> broker::LaunchResult<model::RestorePointOutcome> {
    return std::unexpected(broker::LaunchFailure{.error = Error{std::move(text), ErrorKind::io}, .launched = launched});
  };
  struct Case {
    std::string label;
    broker::LaunchResult<model::RestorePointOutcome> answer;
    model::RestorePointStatus status;
    std::string message;
    bool may_have_created;
    std::string activity_outcome;
  };
  model::RestorePointOutcome claims_without_identity = created_point();
  claims_without_identity.restore_point_id.reset();
  const Case cases[] = {
      {"created", created_point(), model::RestorePointStatus::Created, created_point().message, true, "success"},
      {"declined",
       launch_failure("Administrator approval was cancelled. No restore-point operation was started.", false),
       model::RestorePointStatus::Unavailable,
       "Administrator approval was cancelled. No restore-point operation was started.", false, "failed"},
      {"lost", launch_failure("Cannot observe the restore-point operation.", true),
       model::RestorePointStatus::Unavailable, "Cannot observe the restore-point operation.", true, "uncertain"},
      {"another operation's receipt", created_point("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"),
       model::RestorePointStatus::Unavailable, std::string(kUnverified), true, "uncertain"},
      {"a created point without its identity", claims_without_identity, model::RestorePointStatus::Unavailable,
       std::string(kUnverified), true, "uncertain"},
  };
  for (const Case& each : cases) {
    launcher_.point_answer = each.answer;
    auto creation = run_restore_point_creation(*engine_, confirmed_point(), launcher_);
    ASSERT_TRUE(creation) << each.label << ": " << creation.error().text;
    EXPECT_EQ(creation->outcome.status, each.status) << each.label;
    EXPECT_EQ(creation->outcome.operation_id, kPointId) << each.label;
    EXPECT_EQ(creation->outcome.message, each.message) << each.label;
    EXPECT_EQ(creation->outcome.may_have_created, each.may_have_created) << each.label;
    EXPECT_FALSE(creation->history_warning) << each.label;
    EXPECT_EQ(newest_activity(), "restore-point|Windows restore point|" + each.message +
                                     " Operation: " + std::string(kPointId) + "|" + each.activity_outcome)
        << each.label;
  }
}

TEST_F(RestorePointCreationTest, AnUnsignedBuildOrAnExpiredReviewNeverAsksForTheWorker) {
  launcher_.unsigned_build = "The executable is not signed by the maker.";
  auto refused = run_restore_point_creation(*engine_, confirmed_point(), launcher_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The executable is not signed by the maker.");
  EXPECT_EQ(newest_activity(),
            "restore-point|Creating a Windows restore point|The executable is not signed by the maker.|failed");

  launcher_.unsigned_build.reset();
  harness_.clock.advance(std::chrono::seconds(model::kRestorePointReviewSeconds));
  refused = run_restore_point_creation(*engine_, confirmed_point(), launcher_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The restore-point review expired or its time is invalid. Review it again.");
  EXPECT_EQ(launcher_.restore_points, 0);
}

TEST_F(RestorePointCreationTest, AnEntryThatCannotBeSavedIsAWarningBesideTheOutcome) {
  // A folder where the history file belongs: the entry cannot be written.
  std::filesystem::create_directories(harness_.file(model::kHistoryFile) / "blocked");
  launcher_.point_answer = created_point();
  auto creation = run_restore_point_creation(*engine_, confirmed_point(), launcher_);
  ASSERT_TRUE(creation) << creation.error().text;
  EXPECT_EQ(creation->outcome, created_point());
  ASSERT_TRUE(creation->history_warning);
  EXPECT_FALSE(creation->history_warning->empty());
}

}  // namespace
}  // namespace quillet::recovery
