/*
 * Takes a restore point from review to outcome on an engine opened by the harness, with launcher
 * and restart evidence scripted so that no worker runs. prepare_restore_point_review leaves one
 * plan in the engine's state; run_restore_point_creation needs that plan's identity and a
 * confirmation, and turns the launcher's answer into an outcome. The order of calls within a test
 * matters, since one call may use up or replace the review that the next one names.
 */
#include "recovery/restore_point_creation.h"

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "scripted_evidence.h"
#include "scripted_launcher.h"

namespace quillet::recovery {
namespace {

using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;

constexpr std::string_view kPointExpired = "The restore-point review expired or its time is invalid. Review it again.";

// The answer of a worker that succeeded. Its operation identity has to be that of the review under
// test, or the answer counts as unverified; the other fields are fixed, so two calls with one
// identity compare equal.
model::RestorePointOutcome created_point(std::string operation_id) {
  return {.schema = 1,
          .operation_id = std::move(operation_id),
          .status = model::RestorePointStatus::Created,
          .created_at = kStartTime,
          .restore_point_id = 9,
          .message = "Windows created a new system restore point.",
          .may_have_created = true};
}

class RestorePointCreationTest : public ::testing::Test {
 protected:
  RestorePointCreationTest() { engine_ = harness_.open_ok(); }

  // A new review, kept by the engine; its identity.
  std::string prepared() {
    auto preparation = prepare_restore_point_review(*engine_, launcher_, evidence_);
    EXPECT_TRUE(preparation) << preparation.error().text;
    return preparation ? preparation->plan.id : std::string();
  }

  std::string newest_activity() { return engine::test_support::newest_activity(*engine_); }

  // The error text of one attempt, or an empty string when the call returned an outcome. An
  // outcome of any status counts as no refusal, so a comparison with a refusal's text fails then.
  std::string refusal(std::string_view plan_id, bool confirmed) {
    auto creation = run_restore_point_creation(*engine_, plan_id, confirmed, launcher_, evidence_);
    return creation ? std::string() : creation.error().text;
  }

  // Declared before evidence_, which keeps a reference to its clock: members are destroyed in
  // reverse order, so the clock outlives its user.
  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  test_support::ScriptedLauncher launcher_;
  test_support::ScriptedEvidence evidence_{harness_.clock};
};

TEST_F(RestorePointCreationTest, AReviewSaysWhatItIsAndWhetherThisBuildMayCreateAPoint) {
  auto preparation = prepare_restore_point_review(*engine_, launcher_, evidence_);
  ASSERT_TRUE(preparation) << preparation.error().text;
  EXPECT_TRUE(preparation->creation_available);
  EXPECT_FALSE(preparation->blocker);
  EXPECT_EQ(preparation->plan.created_at, kStartTime);
  EXPECT_EQ(preparation->plan.expires_at, kStartTime + model::kRestorePointReviewSeconds);
  EXPECT_EQ(preparation->plan.description, "Quillet Driver manual restore point " + preparation->plan.id);
  EXPECT_EQ(newest_activity(), "") << "a successful preparation records nothing";

  launcher_.unsigned_build = "The executable is not signed by the maker.";
  auto unsigned_build = prepare_restore_point_review(*engine_, launcher_, evidence_);
  ASSERT_TRUE(unsigned_build) << unsigned_build.error().text;
  EXPECT_FALSE(unsigned_build->creation_available);
  EXPECT_EQ(unsigned_build->blocker, "The executable is not signed by the maker.");
  // The newer review replaced the earlier one.
  EXPECT_EQ(refusal(preparation->plan.id, true), kNoRestorePointReviewText);
}

TEST_F(RestorePointCreationTest, OnlyTheHeldReviewConfirmedInItsWindowReachesTheWorkerAndOnlyOnce) {
  EXPECT_EQ(refusal("0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21", true), kNoRestorePointReviewText);
  // A review whose identity has letters, so that a rendering in another case differs.
  const std::string id = "3c4d5e6f-7081-4293-a4b5-c6d7e8f90a1b";
  // Puts the plan straight into the engine's state, because prepared() gives no say in the
  // identity. It is dated with the clock's present time, so its window is open.
  engine::test_support::with_state(*engine_, [&](engine::EngineState& state) {
    state.restore_point_review = *model::make_restore_point_plan(id, kStartTime);
  });
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Identities are compared letter for letter. The next refusal has another text, which shows that
  // this mismatch left the review in place.
  EXPECT_EQ(refusal(upper, true), kNoRestorePointReviewText);
  // Refusals of the confirmation keep the review.
  EXPECT_EQ(refusal(id, false), "Explicit confirmation is required to create a restore point.");
  EXPECT_EQ(newest_activity(),
            "restore-point|Creating a Windows restore point|Explicit confirmation is required to create a restore "
            "point.|failed");
  // A confirmation that passes its checks uses the review up, even when a later check refuses.
  launcher_.unsigned_build = "The executable is not signed by the maker.";
  EXPECT_EQ(refusal(id, true), "The executable is not signed by the maker.");
  launcher_.unsigned_build.reset();
  EXPECT_EQ(refusal(id, true), kNoRestorePointReviewText);
  EXPECT_EQ(launcher_.restore_points, 0);

  const std::string late = prepared();
  // Moves the clock to exactly expires_at: a review made at T with a window of W seconds is
  // already refused at T + W, so that moment is not part of the window.
  harness_.clock.advance(std::chrono::seconds(model::kRestorePointReviewSeconds));
  EXPECT_EQ(refusal(late, true), kPointExpired);
  EXPECT_EQ(refusal(late, true), kPointExpired) << "the expired review stays until a new one replaces it";
  EXPECT_EQ(launcher_.restore_points, 0);
}

TEST_F(RestorePointCreationTest, EveryAnswerOfTheWorkerBecomesAnOutcomeThatSaysWhetherAPointMayExist) {
  constexpr std::string_view kUnverified =
      "The restore-point result could not be verified. Inspect Windows System Protection before another attempt.";
  // `launched` tells whether the worker had started. Without a start no point can exist and the
  // activity is a plain failure; after a start the result is unknown, so a point may exist.
  const auto launch_failure = [](std::string text, bool launched) -> broker::LaunchResult<model::RestorePointOutcome> {
    return std::unexpected(broker::LaunchFailure{.error = Error{std::move(text), ErrorKind::io}, .launched = launched});
  };
  // One answer of the worker and what must come of it. The answer is a function because the
  // review's identity is not known until the loop has prepared it.
  struct Case {
    std::string label;
    // The worker's answer for the review of this identity.
    std::function<broker::LaunchResult<model::RestorePointOutcome>(const std::string&)> answer;
    model::RestorePointStatus status;
    std::string message;
    bool may_have_created;
    std::string activity_outcome;
  };
  // The last two cases are claims of success that do not hold up: each becomes Unavailable, yet
  // may_have_created stays true, because a worker that answers did run.
  const Case cases[] = {
      {"created", [](const std::string& id) { return created_point(id); }, model::RestorePointStatus::Created,
       created_point("").message, true, "success"},
      {"declined",
       [&](const std::string&) {
         return launch_failure("Administrator approval was cancelled. No restore-point operation was started.", false);
       },
       model::RestorePointStatus::Unavailable,
       "Administrator approval was cancelled. No restore-point operation was started.", false, "failed"},
      {"lost", [&](const std::string&) { return launch_failure("Cannot observe the restore-point operation.", true); },
       model::RestorePointStatus::Unavailable, "Cannot observe the restore-point operation.", true, "uncertain"},
      {"another operation's receipt",
       [](const std::string&) { return created_point("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"); },
       model::RestorePointStatus::Unavailable, std::string(kUnverified), true, "uncertain"},
      {"a created point without its identity",
       [](const std::string& id) {
         // The operation identity matches here, so the missing restore_point_id alone makes the
         // claim unverified.
         model::RestorePointOutcome claim = created_point(id);
         claim.restore_point_id.reset();
         return claim;
       },
       model::RestorePointStatus::Unavailable, std::string(kUnverified), true, "uncertain"},
  };
  for (const Case& each : cases) {
    // A confirmation uses the review up, so each turn needs a new one, and its identity must exist
    // before the answer is built.
    const std::string id = prepared();
    launcher_.point_answer = each.answer(id);
    auto creation = run_restore_point_creation(*engine_, id, true, launcher_, evidence_);
    // A declined or lost worker still gives an outcome, not an error, unlike the refusals in the
    // other tests.
    ASSERT_TRUE(creation) << each.label << ": " << creation.error().text;
    EXPECT_EQ(creation->outcome.status, each.status) << each.label;
    // Holds for the foreign receipt too: the outcome names the review's operation, not the one in
    // the worker's answer.
    EXPECT_EQ(creation->outcome.operation_id, id) << each.label;
    EXPECT_EQ(creation->outcome.message, each.message) << each.label;
    EXPECT_EQ(creation->outcome.may_have_created, each.may_have_created) << each.label;
    EXPECT_FALSE(creation->history_warning) << each.label;
    EXPECT_EQ(newest_activity(),
              "restore-point|Windows restore point|" + each.message + " Operation: " + id + "|" + each.activity_outcome)
        << each.label;
  }
}

TEST_F(RestorePointCreationTest, AnEntryThatCannotBeSavedIsAWarningBesideTheOutcome) {
  const std::string id = prepared();
  // A folder where the history file belongs: the entry cannot be written.
  std::filesystem::create_directories(harness_.file(model::kHistoryFile) / "blocked");
  launcher_.point_answer = created_point(id);
  auto creation = run_restore_point_creation(*engine_, id, true, launcher_, evidence_);
  ASSERT_TRUE(creation) << creation.error().text;
  EXPECT_EQ(creation->outcome, created_point(id));
  ASSERT_TRUE(creation->history_warning);
  EXPECT_FALSE(creation->history_warning->empty());
}

TEST_F(RestorePointCreationTest, TheRestartGateRefusesBothStepsAndAConfirmationItRefusesIsUsedUp) {
  constexpr std::string_view kUnsettled = "Restoration x has an unresolved outcome.";
  const std::string id = prepared();
  // The reconciling step returns this scripted settlement, so one failure stops both the
  // preparation below and the later confirmation.
  evidence_.settlement = fail(kUnsettled);
  auto preparation = prepare_restore_point_review(*engine_, launcher_, evidence_);
  ASSERT_FALSE(preparation);
  EXPECT_EQ(preparation.error().text, kUnsettled);
  EXPECT_EQ(newest_activity(),
            "restore-point-review|Preparing a restore-point review|" + std::string(kUnsettled) + "|failed");
  // The refused preparation left the earlier review in its slot.
  EXPECT_EQ(refusal(id, true), kUnsettled);
  // With the gate open again, the next refusal can only come from the review having been spent.
  evidence_.settlement = {};
  EXPECT_EQ(refusal(id, true), kNoRestorePointReviewText);
  EXPECT_EQ(launcher_.restore_points, 0);

  engine::test_support::with_state(*engine_, [](engine::EngineState& state) {
    state.queue = model::Queue{
        .schema_version = 1,
        .jobs = {{.id = engine::test_support::CountingUuids::nth(7), .phase = model::JobPhase::NeedsAttention}}};
  });
  // Settlement succeeds by now, so the queued job that needs attention is what refuses this
  // review.
  auto blocked = prepare_restore_point_review(*engine_, launcher_, evidence_);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text, kActiveOperationText);
}

}  // namespace
}  // namespace quillet::recovery
