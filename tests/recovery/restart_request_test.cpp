/*
 * The restart request is tested as a two-step exchange: preparing a review yields a plan with an
 * ID and a time window, and confirming that ID asks Windows to restart. The engine holds the
 * latest review between the steps, while evidence, clock and Windows itself are scripted. The
 * tests follow which refusals keep the review, which use it up, and how many requests reach
 * Windows. Once a request is accepted, the engine's state blocks further operations. A separate
 * status check joins the evidence sources and stores the result.
 */
#include "recovery/restart_request.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "recovery/restore_point_creation.h"
#include "scripted_evidence.h"
#include "scripted_launcher.h"

namespace quillet::recovery {
namespace {

using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;
using engine::test_support::newest_activity;
using engine::test_support::with_state;

// One text answers both a requirement that is not current and a busy installer, so the tests break
// these conditions one at a time.
constexpr std::string_view kNotCurrentText =
    "A current Windows Update restart requirement and an idle update installer must be confirmed before requesting "
    "restart.";

// The evidence reads the harness clock, so harness_ must stay declared before evidence_. Advancing
// that clock moves the review window as well.
class RestartRequestTest : public ::testing::Test {
 protected:
  RestartRequestTest() { engine_ = harness_.open_ok(); }

  // A failed preparation is reported here and yields an empty ID, so the calling test continues
  // and its later checks may fail too.
  std::string prepared() {
    auto plan = prepare_restart_review(*engine_, evidence_);
    EXPECT_TRUE(plan) << plan.error().text;
    return plan ? plan->id : std::string();
  }
  // An empty result means that a plan was made, in which case the engine now holds a new review.
  std::string prepare_refusal() {
    auto plan = prepare_restart_review(*engine_, evidence_);
    return plan ? std::string() : plan.error().text;
  }
  Result<model::RestartResult> confirm(std::string_view plan_id, bool confirmed = true) {
    return run_restart_request(*engine_, plan_id, confirmed, evidence_, control_);
  }
  std::string refusal(std::string_view plan_id, bool confirmed = true) {
    auto result = confirm(plan_id, confirmed);
    return result ? std::string() : result.error().text;
  }

  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  test_support::ScriptedEvidence evidence_{harness_.clock};
  test_support::ScriptedRestartControl control_;
};

TEST_F(RestartRequestTest, AReviewNeedsACurrentRequirementAnIdleInstallerAndAnOpenGate) {
  evidence_.windows_update = model::RestartState::NotRequired;
  EXPECT_EQ(prepare_refusal(), kNotCurrentText);
  EXPECT_EQ(newest_activity(*engine_),
            "restart-review|Preparing an explicit restart review|" + std::string(kNotCurrentText) + "|failed");
  evidence_.windows_update = model::RestartState::Required;
  evidence_.installer_busy = true;
  EXPECT_EQ(prepare_refusal(), kNotCurrentText);
  evidence_.installer_busy = false;
  // The requirement and the installer are in order by now, so the unconfirmed installation is the
  // one remaining reason to refuse.
  evidence_.source.unsettled = UnsettledInstallations{.unconfirmed = {"b1c2"}};
  EXPECT_EQ(prepare_refusal(), test_support::kScriptedSourceTexts.unconfirmed);
  evidence_.source.unsettled = UnsettledInstallations{};

  auto plan = prepare_restart_review(*engine_, evidence_);
  ASSERT_TRUE(plan) << plan.error().text;
  // The scripted clock has not moved since the start, so both times can be compared exactly.
  EXPECT_EQ(plan->created_at, kStartTime);
  EXPECT_EQ(plan->expires_at, kStartTime + kRestartReviewSeconds);
  EXPECT_EQ(plan->warnings,
            (std::vector<std::string>{std::string(kSaveYourWorkWarning), std::string(kApplicationsMayDelayWarning),
                                      std::string(kReopenIfCancelledWarning)}));
  // Three refusals came before this success, so the empty last_error shows that a good preparation
  // clears the earlier failure.
  with_state(*engine_, [](engine::EngineState& state) {
    EXPECT_FALSE(state.live_status.operation.has_value());
    EXPECT_FALSE(state.live_status.last_error.has_value());
  });
}

TEST_F(RestartRequestTest, OnlyTheLatestReviewConfirmedInItsWindowAsksWindowsOnce) {
  // With no review held the text is a different one from that for a wrong or unconfirmed review;
  // later tests use this difference to tell whether a review was used up.
  EXPECT_EQ(refusal("nothing-prepared"), kNoRestartReviewText);
  const std::string first = prepared();
  const std::string second = prepared();
  // A wrong ID and a missing confirmation both refuse without discarding the held review, which is
  // why the second ID can still succeed below.
  EXPECT_EQ(refusal(first), kRestartConfirmationText) << "the newer review replaced it";
  EXPECT_EQ(refusal(second, false), kRestartConfirmationText);
  EXPECT_EQ(control_.requests, 0);
  // One second before the end the review is still valid: with a window of 90 seconds this is
  // second 89.
  harness_.clock.advance(std::chrono::seconds(kRestartReviewSeconds - 1));
  // The review is still held after the refusals; Windows Update is observed afresh.
  auto result = confirm(second);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->request_id, second);
  EXPECT_EQ(result->status, "requested");
  EXPECT_EQ(result->message, kRestartAcceptedMessage);
  EXPECT_EQ(control_.requests, 1);
  // Acceptance is recorded as pending, since Windows has taken the request but the restart has not
  // happened yet.
  EXPECT_EQ(newest_activity(*engine_),
            "restart|Windows restart requested|" + std::string(kRestartRequestedDetail) + "|pending");
}

TEST_F(RestartRequestTest, AReviewExpiresNinetySecondsAfterItWasMade) {
  const std::string id = prepared();
  // The end of the window is exclusive: second 89 is accepted above, and second 90 is refused
  // here.
  harness_.clock.advance(std::chrono::seconds(kRestartReviewSeconds));
  EXPECT_EQ(refusal(id), kRestartConfirmationText);
  EXPECT_EQ(control_.requests, 0);
}

TEST_F(RestartRequestTest, AConfirmedReviewIsUsedUpEvenWhenALaterCheckRefuses) {
  // Each refusal is a callback because it has to take effect after the review is prepared; a gate
  // closed earlier could already stop the preparation. Just the last row counts a request, as
  // there Windows itself is asked and declines.
  const struct {
    std::string label;
    std::function<void()> refuse;
    std::string text;
    int requests;
  } cases[] = {
      {"an unsigned build", [this] { control_.unsigned_build = "Not the signed installation."; },
       "Not the signed installation.", 0},
      {"a busy lease", [this] { control_.lease_busy = "Another driver or system operation is running."; },
       "Another driver or system operation is running.", 0},
      {"a gate that closed", [this] { evidence_.settlement = fail("Restoration x has an unresolved outcome."); },
       "Restoration x has an unresolved outcome.", 0},
      {"Windows refuses", [this] { control_.windows_refusal = "Windows did not accept the restart request."; },
       "Windows did not accept the restart request.", 1},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    // Resetting the control clears its refusals and its request count, so the expected number
    // applies to this row alone.
    control_ = {};
    evidence_.settlement = {};
    const std::string id = prepared();
    each.refuse();
    EXPECT_EQ(refusal(id), each.text);
    EXPECT_EQ(control_.requests, each.requests);
    // Confirming the same ID again finds no review, although the first attempt failed. Trying
    // again therefore takes a new preparation. This second refusal is also the last_error checked
    // below.
    EXPECT_EQ(refusal(id), kNoRestartReviewText);
    with_state(*engine_, [&](engine::EngineState& state) {
      EXPECT_FALSE(state.live_status.restart_requested);
      EXPECT_EQ(state.live_status.last_error, kNoRestartReviewText);
    });
  }
  // The refused Windows call leaves the pending request and the failure in the history.
  with_state(*engine_, [](engine::EngineState& state) {
    // History runs newest first. Entry 0 is the repeated confirmation, entry 1 the refusal by
    // Windows and entry 2 the request recorded before the call. The indexes hold because the
    // Windows row comes last in the table.
    ASSERT_GE(state.history.size(), 3u);
    EXPECT_EQ(state.history[1].detail, "Windows did not accept the restart request.");
    EXPECT_EQ(state.history[2].outcome, "pending");
  });
}

TEST_F(RestartRequestTest, OnceWindowsWasAskedEveryFurtherOperationIsRefused) {
  ASSERT_TRUE(confirm(prepared()));
  with_state(*engine_, [](engine::EngineState& state) { EXPECT_TRUE(state.live_status.restart_requested); });
  test_support::ScriptedLauncher launcher;
  EXPECT_EQ(prepare_refusal(), engine::kRestartRequestedText);
  // The ID matches no review, yet the restart text answers, so the engine's flag is checked before
  // the review is looked up.
  EXPECT_EQ(refusal("any"), engine::kRestartRequestedText);
  EXPECT_EQ(check_restart_requirements(*engine_, evidence_).error().text, engine::kRestartRequestedText);
  EXPECT_EQ(prepare_restore_point_review(*engine_, launcher, evidence_).error().text, engine::kRestartRequestedText);
  // The count stays at the one accepted request, so none of the refused calls reached Windows.
  EXPECT_EQ(control_.requests, 1);
}

TEST_F(RestartRequestTest, AStatusCheckStoresTheJoinedState) {
  // Windows Update reports no need to restart, but one recorded operation still waits for it.
  // Either source is enough, so the joined state is Required and names that operation.
  evidence_.census = model::PendingOperations{.pending_restart_operation_ids = {"c0ffee"}};
  evidence_.windows_update = model::RestartState::NotRequired;
  auto status = check_restart_requirements(*engine_, evidence_);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->state, model::RestartState::Required);
  EXPECT_EQ(status->operation_ids, std::vector<std::string>{"c0ffee"});
  with_state(*engine_, [&](engine::EngineState& state) {
    // The stored status must equal the returned one, and the separate reboot flag has to follow
    // it.
    EXPECT_EQ(state.live_status.restart_status, *status);
    EXPECT_TRUE(state.live_status.reboot_required);
  });
  EXPECT_EQ(newest_activity(*engine_), "") << "a successful check records nothing";
}

}  // namespace
}  // namespace quillet::recovery
