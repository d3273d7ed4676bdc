/*
 * Checks how evidence about waiting and uncertain operations becomes one restart status, and when
 * it refuses a restart or a change. The fixture opens an engine; tests put jobs straight into its
 * state and set answers on a scripted evidence object, and the functions under test read both. One
 * test runs a table through read_restart_state and compares the result with the copy kept in the
 * engine's live status. The other alters one piece of evidence at a time and asks the gates. Queue
 * and evidence persist between steps, so a step must undo or overwrite what an earlier one set.
 */
#include "recovery/restart_state.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "model/operations/job_queue.h"
#include "scripted_evidence.h"

namespace quillet::recovery {
namespace {

using engine::test_support::CountingUuids;
using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;
using engine::test_support::with_state;
using model::JobPhase;
using model::RestartState;
using test_support::kScriptedSourceTexts;

const std::string kJobAttempt = CountingUuids::nth(101);
const std::string kRestoration = CountingUuids::nth(102);
const std::string kSourcePending = CountingUuids::nth(103);
const std::string kSourceUnconfirmed = CountingUuids::nth(100);

// The job id follows from the number of attempts, read before the loop moves the strings out: two
// attempts give nth(902), none gives nth(900). Jobs with equally many attempts share an id, so the
// expectations rest on attempt ids instead.
model::Job saved_job(JobPhase phase, model::PlanAction action, std::vector<std::string> attempt_ids) {
  model::Job job{.id = CountingUuids::nth(900 + attempt_ids.size()), .action = action, .phase = phase};
  for (std::string& id : attempt_ids) job.attempts.push_back({.operation_id = std::move(id)});
  return job;
}

class RestartStateTest : public ::testing::Test {
 protected:
  RestartStateTest() { engine_ = harness_.open_ok(); }

  // Replaces the whole queue, so jobs from an earlier call are gone and save_jobs({}) leaves a
  // readable queue without jobs.
  void save_jobs(std::vector<model::Job> jobs) {
    with_state(*engine_, [&](engine::EngineState& state) {
      state.queue = model::Queue{.schema_version = 1, .jobs = std::move(jobs)};
    });
  }

  // An empty string means that the gate passed; otherwise this is the error's text, so one
  // comparison covers both outcomes.
  std::string gate_refusal() {
    auto gate = check_restart_gate(*engine_, evidence_);
    return gate ? std::string() : gate.error().text;
  }
  std::string change_refusal() {
    auto gate = check_change_gates(*engine_, evidence_);
    return gate ? std::string() : gate.error().text;
  }

  // Declared first because evidence_ is initialised from harness_.clock. Members are destroyed in
  // reverse order, so the fixture also drops its engine before the harness goes.
  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
  test_support::ScriptedEvidence evidence_{harness_.clock};
};

TEST_F(RestartStateTest, EachKindOfEvidenceDecidesTheStateInItsOrder) {
  const Error census_error{"The restoration census is unreadable."};
  const Error settlement_error{"Restoration x has an unresolved outcome."};
  const Error source_error{"Cannot enumerate the source's protected history"};
  // The fields from windows_update to source are inputs copied into evidence_ for one pass; state,
  // message and operation_ids are what the status must then show.
  struct Case {
    std::string label;
    RestartState windows_update;
    bool observation_fails;
    Result<model::PendingOperations> census;
    Result<void> settlement;
    Result<UnsettledInstallations> source;
    RestartState state;
    std::string message;
    std::vector<std::string> operation_ids;
  };
  // The unresolved id appears in no expected list, so a status that reported it beside the pending
  // ids would fail.
  const model::PendingOperations restoration_pending{.pending_restart_operation_ids = {kRestoration},
                                                     .unresolved_operation_ids = {"never-listed"}};
  const std::string observed_failure = "Windows restart status could not be confirmed. The script failed.";
  // The rows pin down precedence. In the last one Windows Update requires a restart and the
  // settlement fails, yet the unconfirmed source result decides the message. Ids are gathered even
  // when the state is Unknown: with a failed source census, kJobAttempt and kRestoration are still
  // listed. The last row also names kJobAttempt both as a job's attempt and as unconfirmed, and
  // expects it once.
  const Case cases[] = {
      {"Windows Update alone",
       RestartState::Required,
       false,
       model::PendingOperations{},
       {},
       UnsettledInstallations{},
       RestartState::Required,
       std::string(windows_services::kRestartRequiredMessage),
       {kJobAttempt}},
      {"a restoration waits for its restart",
       RestartState::NotRequired,
       false,
       restoration_pending,
       {},
       UnsettledInstallations{},
       RestartState::Required,
       std::string(kRestorationRestartMessage),
       {kJobAttempt, kRestoration}},
      {"an unread observation is never raised to required",
       RestartState::Required,
       true,
       restoration_pending,
       {},
       UnsettledInstallations{.pending_restart = {kSourcePending}},
       RestartState::Unknown,
       observed_failure,
       {kJobAttempt, kRestoration, kSourcePending}},
      {"the census fails",
       RestartState::Required,
       false,
       fail(census_error),
       {},
       UnsettledInstallations{},
       RestartState::Unknown,
       std::string(kRecoveryEvidencePrefix) + census_error.text,
       {kJobAttempt}},
      {"a restoration is unsettled",
       RestartState::Required,
       false,
       model::PendingOperations{},
       fail(settlement_error),
       UnsettledInstallations{},
       RestartState::Unknown,
       std::string(kRestorationInspectionPrefix) + settlement_error.text,
       {kJobAttempt}},
      {"a source's census fails",
       RestartState::Required,
       false,
       restoration_pending,
       {},
       fail(source_error),
       RestartState::Unknown,
       std::string(kScriptedSourceTexts.evidence_prefix) + source_error.text,
       {kJobAttempt, kRestoration}},
      {"a source's installation waits for its restart",
       RestartState::NotRequired,
       false,
       model::PendingOperations{},
       {},
       UnsettledInstallations{.pending_restart = {kSourcePending}},
       RestartState::Required,
       std::string(kScriptedSourceTexts.restart_required),
       {kJobAttempt, kSourcePending}},
      {"an unconfirmed source result outranks everything",
       RestartState::Required,
       false,
       restoration_pending,
       fail(settlement_error),
       UnsettledInstallations{.pending_restart = {kSourcePending}, .unconfirmed = {kSourceUnconfirmed, kJobAttempt}},
       RestartState::Unknown,
       std::string(kScriptedSourceTexts.unconfirmed),
       {kSourceUnconfirmed, kJobAttempt, kRestoration, kSourcePending}},
  };
  // Only the last attempt of an installation that waits for its restart counts.
  save_jobs({saved_job(JobPhase::PendingRestart, model::PlanAction::Install, {CountingUuids::nth(1), kJobAttempt}),
             saved_job(JobPhase::PendingRestart, model::PlanAction::Download, {CountingUuids::nth(2)}),
             saved_job(JobPhase::Completed, model::PlanAction::Install, {CountingUuids::nth(3)}),
             saved_job(JobPhase::PendingRestart, model::PlanAction::Install, {})});
  for (const Case& each : cases) {
    SCOPED_TRACE(each.label);
    evidence_.windows_update = each.windows_update;
    // Evidence is shared by all rows, so the failure set for one row must be cleared or the rows
    // after it would also read as unobserved.
    evidence_.observation_failure.reset();
    if (each.observation_fails) evidence_.observation_failure = "The script failed.";
    evidence_.census = each.census;
    evidence_.settlement = each.settlement;
    evidence_.source.unsettled = each.source;
    std::uint64_t revision = 0;
    // The engine is shared too and its revision keeps growing, so the starting value is taken
    // afresh for each row and the check below is relative to it.
    with_state(*engine_, [&](engine::EngineState& state) { revision = state.live_status.status_revision; });

    auto status = read_restart_state(*engine_, evidence_);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->state, each.state);
    EXPECT_EQ(status->message, each.message);
    EXPECT_EQ(status->scope, model::RestartScope::WindowsUpdateAndSourceInstallations);
    // The status lists its ids in sorted order, while the table names them in whatever order reads
    // best.
    std::vector<std::string> sorted = each.operation_ids;
    std::ranges::sort(sorted);
    EXPECT_EQ(status->operation_ids, sorted);
    // Nothing in this test advances the clock, so the time of the check is still the start time.
    EXPECT_EQ(status->checked_at, kStartTime);
    if (each.state == RestartState::Unknown) {
      EXPECT_FALSE(status->installer_busy.has_value());
    }
    with_state(*engine_, [&](engine::EngineState& state) {
      EXPECT_EQ(state.live_status.restart_status, *status);
      // Unknown does not count as a required reboot: the flag is true for Required alone, even
      // when Windows Update itself asked for a restart.
      EXPECT_EQ(state.live_status.reboot_required, each.state == RestartState::Required);
      // One read moves the revision by exactly two, for example from 4 to 6.
      EXPECT_EQ(state.live_status.status_revision, revision + 2);
    });
  }
}

TEST_F(RestartStateTest, TheGatesRefuseUnsettledOrUnreadableEvidenceAndPassOnceItSettles) {
  EXPECT_EQ(gate_refusal(), "");
  EXPECT_EQ(change_refusal(), "");

  // The jobs are downloads, which shows that an active or unsettled job blocks both gates whatever
  // its action is.
  for (JobPhase phase : {JobPhase::Running, JobPhase::NeedsAttention}) {
    save_jobs({saved_job(phase, model::PlanAction::Download, {kJobAttempt})});
    EXPECT_EQ(gate_refusal(), kActiveOperationText);
    EXPECT_EQ(change_refusal(), kActiveOperationText);
  }
  save_jobs({saved_job(JobPhase::PendingRestart, model::PlanAction::Install, {kJobAttempt})});
  EXPECT_EQ(gate_refusal(), "") << "an installation waiting for its restart is what a restart settles";

  // The queue is a result that can hold an error instead of jobs. The gate must pass that error on
  // and not treat an unreadable queue as an empty one.
  with_state(*engine_, [](engine::EngineState& state) {
    state.queue = std::unexpected(Error{"The saved operation queue contains invalid or conflicting records."});
  });
  EXPECT_EQ(gate_refusal(), "The saved operation queue contains invalid or conflicting records.");
  // Puts a readable queue back, otherwise the queue error would mask the evidence checks that
  // follow.
  save_jobs({});

  // The gate returns the settlement's text as it is, whereas the status puts
  // kRestorationInspectionPrefix in front of it.
  evidence_.settlement = fail("Restoration x has an unresolved outcome.");
  EXPECT_EQ(gate_refusal(), "Restoration x has an unresolved outcome.");
  evidence_.settlement = {};

  evidence_.source.unsettled = UnsettledInstallations{.pending_restart = {kSourcePending}};
  EXPECT_EQ(gate_refusal(), "") << "a restart is what a pending installation needs";
  // Here the two gates part: a restart would settle the pending installation, but a further change
  // has to wait for that restart.
  EXPECT_EQ(change_refusal(), kScriptedSourceTexts.change_waits_for_restart);
  EXPECT_EQ(check_source_restart_gates(evidence_), Result<void>{});

  // With both kinds present the unconfirmed installation decides, and now the restart is refused
  // as well.
  evidence_.source.unsettled =
      UnsettledInstallations{.pending_restart = {kSourcePending}, .unconfirmed = {kSourceUnconfirmed}};
  EXPECT_EQ(gate_refusal(), kScriptedSourceTexts.unconfirmed);
  EXPECT_EQ(change_refusal(), kScriptedSourceTexts.unconfirmed);

  evidence_.source.unsettled = fail("The source's protected history census exceeds its bound");
  EXPECT_EQ(gate_refusal(), "The source's protected history census exceeds its bound");
  EXPECT_EQ(check_source_change_gates(evidence_).error().text,
            "The source's protected history census exceeds its bound");

  // With the evidence settled again both gates pass, so the earlier refusals have left nothing
  // behind.
  evidence_.source.unsettled = UnsettledInstallations{};
  EXPECT_EQ(gate_refusal(), "");
  EXPECT_EQ(change_refusal(), "");
}

}  // namespace
}  // namespace quillet::recovery
