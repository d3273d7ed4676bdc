/*
 * Carries prepared plans out against scripted services and checks what is left in the result, the
 * job queue, the activity history and the live status. A test prepares a plan through the harness,
 * may change the state afterwards, and then executes the plan by id; the engine takes the plan out
 * of its store, checks it again and, if it still fits, sends one request to the elevated worker.
 * The scripted worker records that request, so an empty list proves that a refusal came first. The
 * last test takes another entrance, the download of an offer rechecked from the saved last scan.
 */
#include "engine/plan_execution.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "engine/last_scan_downloads.h"
#include "plan_harness.h"

namespace quillet::engine {
namespace {

using test_support::kAudioUpdate;
using test_support::kCatalogUpdate;
using test_support::kNetworkUpdate;
using test_support::kSecondAdapter;
using test_support::newest_activity;
using test_support::PlanHarness;
using test_support::with_state;

// Windows Update's result code of an operation that succeeded.
constexpr std::int32_t kSucceededResultCode = 2;

// Replaces the change gates and the elevated worker. By default the gates are open and each
// requested update succeeds; a test sets gates, failure or answer beforehand to steer the run.
class ScriptedExecution final : public PlanExecutionServices {
 public:
  Result<void> check_change_gates(Engine&) override { return gates; }
  PlanWorkerResult run_elevated_request(const model::LifecycleRequest& request) override {
    // Recorded before the failure is looked at, so requests also holds calls that ended in a
    // failure.
    requests.push_back(request);
    if (failure) return std::unexpected(*failure);
    // Filling in a copy keeps answer free of the updates of earlier calls when one test runs the
    // worker several times.
    model::LifecycleResponse response = answer;
    // The identifier and action are echoed from the request, so the answer belongs to the
    // operation that asked for it.
    response.operation_id = request.operation_id;
    response.action = request.action;
    for (const std::string& id : request.update_ids) {
      model::LifecycleUpdate update = test_support::prepared_update(id, {"PCI\\VEN_8086&DEV_15F3\\1"});
      const bool download = request.action == model::LifecycleAction::Download;
      update.status = download ? "downloaded" : "installed";
      update.downloaded = download;
      update.result_code = kSucceededResultCode;
      update.h_result = 0;
      // The after-state names the device in lower case and the update in upper case, so before and
      // after can be paired only by a comparison that ignores case.
      update.after_state = {model::DriverState{.device_id = "pci\\ven_8086&dev_15f3\\1", .problem_code = 0}};
      // A code before that differs from the one after lets the test see that the two are not
      // swapped in the result.
      update.before_state[0].problem_code = 28;
      response.updates.push_back(update);
    }
    return response;
  }

  Result<void> gates{};
  // While this is set, each run returns it in place of a response.
  std::optional<PlanWorkerFailure> failure;
  model::LifecycleResponse answer{.status = "success", .message = "The driver was installed."};
  std::vector<model::LifecycleRequest> requests;
};

// A prepared engine and the scripted services that carry its plans out.
struct Execution {
  // A failed preparation is reported here and gives an empty id, so the test goes on to a refused
  // execution and does not read a plan that is absent.
  std::string prepared(std::vector<std::string> ids) {
    auto plan = harness.prepare(ids);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().text);
    return plan ? plan->id : std::string();
  }
  // Terms count as accepted unless a test says otherwise, so only the licence case has to mention
  // them.
  Result<model::OperationResult> execute(std::string_view plan_id, model::PlanAction action, bool accept_eula = true) {
    return actions::execute_plan(*harness.engine, services, plan_id, action, accept_eula);
  }
  // The ASSERTs leave only the lambda, so if the queue does not hold exactly one job the failure
  // is recorded and a default Job is returned.
  model::Job only_job() {
    model::Job job;
    with_state(*harness.engine, [&](EngineState& state) {
      ASSERT_TRUE(state.queue.has_value());
      ASSERT_EQ(state.queue->jobs.size(), 1U);
      job = state.queue->jobs.front();
    });
    return job;
  }

  PlanHarness harness;
  ScriptedExecution services;
  // Applied between preparing and executing, as a later change of the state.
  std::function<void(EngineState&)> after_prepare;
};

TEST(PlanExecutionTest, InstallsThroughTheWorkerAndSettlesTheJobAndTheLiveState) {
  Execution t;
  const std::string plan_id = t.prepared({std::string(kNetworkUpdate)});
  // The pending restart decides the phase of the job: with it the job ends as PendingRestart,
  // while an install without it, as in the history test, ends as Completed.
  t.services.answer.reboot_required = true;
  auto result = t.execute(plan_id, model::PlanAction::Install);
  ASSERT_TRUE(result) << result.error().text;

  ASSERT_EQ(t.services.requests.size(), 1U);
  const model::LifecycleRequest& request = t.services.requests[0];
  EXPECT_EQ(request.action, model::LifecycleAction::Install);
  // Ids go to the worker in lower case, so the expected value is lowered too.
  EXPECT_EQ(request.update_ids, std::vector<std::string>{base::ascii_lower(kNetworkUpdate)});
  EXPECT_TRUE(request.accept_eula);
  // The worker receives the plan's binding hash, 64 characters long, as the state of the devices
  // it is expected to find.
  EXPECT_EQ(request.expected_binding_hash->size(), 64U);

  // One identifier runs through the request, the result, the last attempt of the job and the
  // backup, so that all of them can be traced to the same operation.
  EXPECT_EQ(result->operation_id, request.operation_id);
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(result->message, "The driver was installed.");
  EXPECT_TRUE(result->reboot_required);
  EXPECT_EQ(result->backup_id, request.operation_id);
  ASSERT_EQ(result->updates.size(), 1U);
  ASSERT_EQ(result->updates[0].devices.size(), 1U);
  // 28 and 0 are the problem codes the scripted worker put into its before-state and after-state.
  EXPECT_EQ(result->updates[0].devices[0].before, 28U);
  EXPECT_EQ(result->updates[0].devices[0].after, 0U) << "the after-state matched without regard to letter case";

  const model::Job job = t.only_job();
  EXPECT_EQ(job.phase, model::JobPhase::PendingRestart);
  EXPECT_EQ(job.attempts.back().operation_id, request.operation_id);
  EXPECT_EQ(newest_activity(*t.harness.engine), "install|Driver installation result|The driver was installed.|success");
  with_state(*t.harness.engine, [](EngineState& state) {
    // A finished install clears more than a download does: the plan is gone and the search with
    // it, whereas the staging test shows that a download keeps the search.
    EXPECT_TRUE(state.plans.empty());
    EXPECT_FALSE(state.live_status.search) << "the user must search again after an install";
    EXPECT_FALSE(state.live_status.operation);
    EXPECT_FALSE(state.live_status.last_error);
    EXPECT_TRUE(state.live_status.reboot_required);
    EXPECT_EQ(state.live_status.restart_status.message, kUncheckedRestartMessage);
  });
}

// Execution removes the plan from the store whatever comes of it, so an id works once. A second
// use finds nothing and is told that the plan is unknown, not why the first use ended.
TEST(PlanExecutionTest, AReplayedOrExpiredPlanIsRefusedAndStaysUsedUp) {
  Execution t;
  const std::string plan_id = t.prepared({std::string(kNetworkUpdate)});
  ASSERT_TRUE(t.execute(plan_id, model::PlanAction::Download));
  auto replayed = t.execute(plan_id, model::PlanAction::Download);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().text, kUnknownPlanText);
  EXPECT_EQ(t.services.requests.size(), 1U);

  t.harness.publish();
  const std::string expiring = t.prepared({std::string(kNetworkUpdate)});
  // Moves the clock by the full lifetime, which reaches expires_at, and that second already counts
  // as expired.
  t.harness.clock.advance(std::chrono::seconds(kPlanLifetimeSeconds));
  auto expired = t.execute(expiring, model::PlanAction::Download);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text, kPlanExpiredText);
  EXPECT_EQ(newest_activity(*t.harness.engine),
            "windows-download|Downloading the reviewed packages|" + std::string(kPlanExpiredText) + "|failed");
  // The first refusal said expired and this one says unknown, which shows that the expired plan
  // was removed as well.
  auto again = t.execute(expiring, model::PlanAction::Download);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kUnknownPlanText);
  // Still the one request of the first download: neither the replay nor the expired plan reached
  // the worker.
  EXPECT_EQ(t.services.requests.size(), 1U);
}

// A plan was valid when it was made, but settings, search and gates can change before it is used,
// so execution checks them again.
TEST(PlanExecutionTest, RefusesAPlanThatNoLongerFitsBeforeAnyAttemptStarts) {
  // change acts before the preparation and may leave work in after_prepare, which acts between
  // preparation and execution.
  struct Case {
    std::string label;
    std::vector<std::string> ids;
    model::PlanAction action;
    bool accept_eula;
    std::function<void(Execution&)> change;
    std::string text;
  };
  const std::string network(kNetworkUpdate);
  const auto install = model::PlanAction::Install;
  const auto download = model::PlanAction::Download;
  // The first two plans are refused for what they already say, that nothing in them can be
  // installed. The rows with after_prepare start from a sound plan and alter the live state behind
  // it.
  const std::vector<Case> cases{
      {"installing a catalog plan", {std::string(kCatalogUpdate)}, install, true, nullptr, std::string(kNoInstallText)},
      {"installing while restore points are limited",
       {network},
       install,
       true,
       [](Execution& t) { t.harness.restore_points.wait = 60; },
       std::string(kNoInstallText)},
      {"licence terms not accepted",
       {network},
       download,
       false,
       [](Execution& t) {
         // Open terms do not prevent the preparation; the refusal comes at execution, because this
         // row passes false for accept_eula.
         t.harness.answer.updates[0].eula_accepted = false;
         t.harness.answer.updates[0].eula_text = "Terms.";
       },
       std::string(kAcceptLicenseText)},
      {"a device ignored since",
       {network},
       download,
       true,
       [](Execution& t) {
         // Set any earlier, this would already stop the preparation, since Windows would confirm
         // an ignored device, and there would be no plan to execute.
         t.after_prepare = [](EngineState& s) { s.settings.ignored_devices = {std::string(kSecondAdapter)}; };
       },
       std::string(kIgnoredDeviceText)},
      {"the offer gone from the search",
       {network},
       download,
       true,
       [](Execution& t) {
         // Only the network offer, the first in the list, is removed. The search itself stays,
         // which sets this row apart from the next one, where no search is left and another
         // sentence is expected.
         t.after_prepare = [](EngineState& s) {
           s.live_status.search->updates.erase(s.live_status.search->updates.begin());
         };
       },
       std::string(kNoEligibleDeviceText)},
      {"no search any more",
       {network},
       download,
       true,
       [](Execution& t) { t.after_prepare = [](EngineState& s) { s.live_status.search.reset(); }; },
       std::string(kSearchAgainText)},
      {"a change gate closed",
       {network},
       install,
       true,
       [](Execution& t) { t.services.gates = fail("A restoration result needs inspection."); },
       "A restoration result needs inspection."},
  };
  for (const Case& c : cases) {
    Execution test;
    if (c.change) c.change(test);
    // Has to follow the change, so that edits to the Windows answer are in place when the plan is
    // prepared.
    test.harness.publish();
    const std::string plan_id = test.prepared(c.ids);
    if (test.after_prepare) with_state(*test.harness.engine, test.after_prepare);
    auto result = test.execute(plan_id, c.action, c.accept_eula);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error().text, c.text) << c.label;
    // No request and no job together show that the refusal came before an attempt was opened, so
    // there is nothing to settle afterwards.
    EXPECT_TRUE(test.services.requests.empty()) << c.label;
    with_state(*test.harness.engine, [&](EngineState& state) {
      EXPECT_FALSE(state.plans.contains(plan_id)) << c.label << ": a refused plan is used up";
      EXPECT_TRUE(state.queue->jobs.empty()) << c.label;
      EXPECT_EQ(state.live_status.last_error, c.text) << c.label;
    });
    // Only the end is compared, because kind and title differ between installing and downloading.
    EXPECT_TRUE(newest_activity(*test.harness.engine).ends_with("|" + c.text + "|failed")) << c.label;
  }
}

// An attempt was already open here, so unlike a refused plan a failure leaves a job behind. If no
// worker ran, the attempt is Failed and NotStarted; if one may have run, the drivers may have
// changed, so it becomes NeedsAttention and Unconfirmed.
TEST(PlanExecutionTest, AWorkerFailureClosesTheAttemptByWhetherAWorkerMayHaveRun) {
  struct Case {
    bool uncertain;
    model::JobPhase phase;
    model::AttemptOutcome outcome;
  };
  for (const Case& c : {Case{false, model::JobPhase::Failed, model::AttemptOutcome::NotStarted},
                        Case{true, model::JobPhase::NeedsAttention, model::AttemptOutcome::Unconfirmed}}) {
    Execution test;
    const std::string plan_id = test.prepared({std::string(kNetworkUpdate)});
    // error() takes the plain error out of what fail() builds; the second field says whether a
    // worker may have run.
    test.services.failure = PlanWorkerFailure{fail("Administrator approval was cancelled.").error(), c.uncertain};
    auto result = test.execute(plan_id, model::PlanAction::Install);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Administrator approval was cancelled.");
    const model::Job job = test.only_job();
    EXPECT_EQ(job.phase, c.phase) << c.uncertain;
    EXPECT_EQ(job.attempts.back().outcome, c.outcome) << c.uncertain;
    // The user reads the same sentence in both cases; only the job records the difference.
    EXPECT_EQ(newest_activity(*test.harness.engine),
              "install|Protecting and updating selected drivers|Administrator approval was cancelled.|failed");
  }
}

TEST(PlanExecutionTest, StagesEachDownloadedUpdateOnceAndMapsTheAnswerStatus) {
  Execution t;
  t.harness.answer.updates[0].eula_accepted = true;
  t.harness.publish();
  // A plan is used up by its download, so each run prepares a new one for the same update. The
  // second run then meets an id that is already staged.
  for (int run = 0; run < 2; ++run) {
    t.harness.publish();
    ASSERT_TRUE(t.execute(t.prepared({std::string(kNetworkUpdate)}), model::PlanAction::Download)) << run;
  }
  with_state(*t.harness.engine, [](EngineState& state) {
    // Two downloads leave one entry, in lower case.
    EXPECT_EQ(state.live_status.staged_ids, std::vector<std::string>{base::ascii_lower(kNetworkUpdate)});
    ASSERT_TRUE(state.live_status.search) << "a download keeps the search";
  });

  // Two words mean success, and verificationRequired becomes partial because the result is not
  // settled yet; the other three keep their own word.
  const std::vector<std::pair<std::string_view, std::string_view>> words{{"success", "success"},
                                                                         {"completed", "success"},
                                                                         {"failed", "failed"},
                                                                         {"uncertain", "uncertain"},
                                                                         {"pendingRestart", "pendingRestart"},
                                                                         {"verificationRequired", "partial"}};
  for (const auto& [status, outcome] : words) EXPECT_EQ(outcome_of_status(status), outcome) << status;
}

// The drivers have changed by the time the history is written, so a failed write must not be
// reported as a failed install.
TEST(PlanExecutionTest, AHistoryThatCannotTakeTheEntryDoesNotTurnADoneInstallIntoAFailure) {
  Execution t;
  const std::string plan_id = t.prepared({std::string(kAudioUpdate)});
  // A folder where the history file goes: the history cannot be written any more.
  std::filesystem::remove(t.harness.file("history.json"));
  // The old file has to go first, since a folder cannot be created under a path that is a file.
  // The inner folder keeps the outer one from being empty, so a plain remove of that path fails as
  // well.
  std::filesystem::create_directories(t.harness.file("history.json") / "blocked");
  auto result = t.execute(plan_id, model::PlanAction::Install);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->outcome, "success");
  EXPECT_EQ(t.only_job().phase, model::JobPhase::Completed);
  // Without this check the test could pass with a history that was still writable and would prove
  // nothing.
  EXPECT_EQ(newest_activity(*t.harness.engine), "") << "the entry was indeed refused";
  with_state(*t.harness.engine, [](EngineState& state) {
    EXPECT_FALSE(state.live_status.search) << "the live state settled as after any install";
    EXPECT_FALSE(state.live_status.last_error);
  });
}

// The plan a recheck of the saved last scan left pending for its one Windows Update offer.
WindowsUpdateResult last_scan_plan(std::optional<std::string> eula_text) {
  // Builds the pending result by hand instead of running a recheck; the plan's only update copies
  // its id, title and source from the offer, so the two agree.
  model::Update offer =
      test_support::offer(std::string(kNetworkUpdate), "windows-update", {"PCI\\VEN_8086&DEV_15F3\\1"});
  offer.hardware_id = "PCI\\VEN_8086&DEV_15F3";
  // An absent eula_text means that there are no terms to accept; with a text the download asks for
  // acceptance.
  const model::PlanUpdate update{
      .id = offer.id, .name = offer.title, .source = offer.source, .eula_text = std::move(eula_text)};
  // The plan is current from the harness's start time, so the clock needs no change. Its hash is a
  // fixed text that the test can recognise when it arrives in the request.
  return {.plan = {.id = "last-scan-plan",
                   .created_at = test_support::kStartTime,
                   .expires_at = test_support::kStartTime + kPlanLifetimeSeconds,
                   .updates = {update},
                   .requires_admin = true,
                   .binding_hash = std::string(64, 'c')},
          .offer = offer};
}

TEST(PlanExecutionTest, DownloadsTheRecheckedLastScanOfferThroughTheWorker) {
  Execution t;
  test_support::with_state(*t.harness.engine,
                           [](EngineState& state) { state.windows_update_result = last_scan_plan("Terms."); });
  // A wrong id is refused without touching the pending result; otherwise the next call would fail
  // for the same reason and not for its licence.
  auto other = download_windows_updates(*t.harness.engine, t.services, "another-plan", true);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, kLastScanChanged);
  auto unlicensed = download_windows_updates(*t.harness.engine, t.services, "last-scan-plan", false);
  ASSERT_FALSE(unlicensed) << "the plan with another identifier stayed for its own download";
  EXPECT_EQ(unlicensed.error().text, kLastScanLicense);
  // Both refusals came before the worker was asked.
  EXPECT_TRUE(t.services.requests.empty());

  // Puts a result in place again, this time without terms, so that the following call can go
  // through.
  test_support::with_state(*t.harness.engine,
                           [](EngineState& state) { state.windows_update_result = last_scan_plan(std::nullopt); });
  auto result = download_windows_updates(*t.harness.engine, t.services, "last-scan-plan", true);
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_EQ(t.services.requests.size(), 1U);
  const model::LifecycleRequest& request = t.services.requests[0];
  EXPECT_EQ(request.action, model::LifecycleAction::Download);
  EXPECT_EQ(request.update_ids, std::vector<std::string>{base::ascii_lower(kNetworkUpdate)});
  // The call passed true, yet the request says false: consent is forwarded only for terms the plan
  // carried.
  EXPECT_FALSE(request.accept_eula) << "no licence was shown";
  EXPECT_EQ(request.expected_binding_hash, std::string(64, 'c'));
  EXPECT_EQ(result->outcome, "success");
  // A successful download uses up the pending result and stages the update under its lower-case
  // id, as a download from a prepared plan does.
  test_support::with_state(*t.harness.engine, [](EngineState& state) {
    EXPECT_FALSE(state.windows_update_result);
    EXPECT_EQ(state.live_status.staged_ids, std::vector<std::string>{base::ascii_lower(kNetworkUpdate)});
  });
}

}  // namespace
}  // namespace quillet::engine
