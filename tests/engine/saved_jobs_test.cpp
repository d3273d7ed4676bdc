/*
 * Checks the life of a saved job: a plan becomes a job with an attempt, a reviewed plan is saved
 * for later and prepared again, and a job is removed or settled from the protected result. Tests
 * usually place jobs with `seed_queue`, call one engine function, and compare the live queue with
 * operations.json and the newest activity entry. Seeding touches memory alone, so after a refused
 * call a missing operations.json shows that nothing was written.
 */
#include "engine/saved_jobs.h"

#include <map>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/operation_queue.h"
#include "engine/plan_harness.h"

namespace quillet::engine::saved_jobs_test {
namespace {

using model::AttemptOutcome;
using model::Job;
using model::JobPhase;
using model::JobSource;
using model::PlanAction;
using test_support::CountingUuids;
using test_support::EngineHarness;
using test_support::kNetworkUpdate;
using test_support::kStartTime;
using test_support::newest_activity;
using test_support::PlanHarness;
using test_support::with_state;

// Identities far from the harness's own counter, so they never collide with a job or operation it hands out.
std::string item_id(std::uint64_t n) { return "wu:" + CountingUuids::nth(50'000 + n) + ":1"; }
// The same identity as a search may spell it.
std::string upper_item_id(std::uint64_t n) { return "wu:" + base::ascii_upper(CountingUuids::nth(50'000 + n)) + ":1"; }

// The plan's identifier comes from the number of updates, so two plans of one update are both
// "plan-1"; tests that keep several file them under keys of their own. Without `job` the plan is
// unsaved and starts a new job; with it, the plan is held against that saved job.
model::UpdatePlan windows_plan(const std::vector<std::string>& ids, std::optional<std::string> job = {}) {
  model::UpdatePlan plan{.id = "plan-" + std::to_string(ids.size()),
                         .created_at = kStartTime,
                         .expires_at = kStartTime + 600,
                         .requires_admin = true,
                         .queued_job_id = std::move(job)};
  for (const std::string& id : ids) plan.updates.push_back({.id = id, .name = "Driver " + id, .can_install = true});
  return plan;
}

// The identifier mixes upper and lower case on purpose: a test below expects it back unchanged,
// unlike the keys of Windows updates, which are stored in lower case.
model::UpdatePlan catalog_plan() {
  model::UpdatePlan plan{.id = "plan-catalog", .created_at = kStartTime, .expires_at = kStartTime + 600};
  plan.updates.push_back({.id = "oem:Vendor_Pack-7", .name = "Vendor pack"});
  return plan;
}

// The job has no attempts, and its phase and source stay at their defaults. Tests that need a
// catalog job or one that has already run must build it another way.
Job saved_job(std::string id, std::vector<std::string> items, PlanAction action = PlanAction::Install) {
  Job job{.id = std::move(id), .action = action, .created_at = kStartTime, .updated_at = kStartTime};
  for (std::string& item : items) job.items.push_back({.id = std::move(item), .title = "Driver"});
  return job;
}

// With `reboot` set, the same successful answer stands for an install that still waits for a
// restart, which is how `unresolved_install` reaches the pendingRestart phase.
model::LifecycleUpdate installed(std::string id, bool reboot = false) {
  return {.id = std::move(id), .status = "installed", .result_code = 2, .h_result = 0, .reboot_required = reboot};
}

// Puts `jobs` in the live queue as though they had been loaded.
void seed_queue(Engine& engine, std::vector<Job> jobs) {
  model::Queue queue{.schema_version = kQueueSchemaVersion, .jobs = std::move(jobs)};
  // Validation comes before the queue is handed over, so a badly built test job shows up here and
  // not as a puzzling refusal later. On failure the engine keeps the queue it had.
  ASSERT_TRUE(validate_operation_queue(queue).has_value());
  with_state(engine, [&](EngineState& state) { state.queue = std::move(queue); });
}

Job live_job(Engine& engine, std::string_view id) {
  // Returns a copy taken inside `with_state`, so a test can hold the job from before a call and
  // compare it with the one after. An unknown identifier gives a default job and no failure.
  Job found;
  with_state(engine, [&](EngineState& state) {
    ASSERT_TRUE(state.queue.has_value());
    for (const Job& job : state.queue->jobs) {
      if (job.id == id) found = job;
    }
  });
  return found;
}

// A Windows install job whose single attempt a run left in `phase` (needsAttention or pendingRestart).
Job unresolved_install(std::string id, std::uint64_t item, JobPhase phase) {
  // The job is driven through the real queue functions in a queue of its own, so its attempt is
  // one that the engine itself could have recorded. The operation identifier is number 900 plus
  // the item: item 1 gives 901, which the reconciliation tests rely on.
  model::Queue queue{.schema_version = kQueueSchemaVersion, .jobs = {saved_job(std::move(id), {item_id(item)})}};
  // Refers to the identifier inside the queue, because the parameter `id` has been moved from by
  // now.
  const std::string& job = queue.jobs[0].id;
  EXPECT_TRUE(begin_job_attempt(queue, job, {item_id(item)}, CountingUuids::nth(900 + item), kStartTime).has_value());
  if (phase == JobPhase::NeedsAttention) {
    // A launch failure recorded with this flag set leaves the attempt unresolved: the worker may
    // have acted before it went silent, so the job needs attention and is not simply failed.
    EXPECT_TRUE(record_launch_failure(queue, job, "The worker stopped answering.", true, kStartTime).has_value());
  } else {
    const model::LifecycleResponse answer{.operation_id = CountingUuids::nth(900 + item),
                                          .action = model::LifecycleAction::Install,
                                          .status = "completed",
                                          .updates = {installed(item_id(item), true)},
                                          .reboot_required = true};
    EXPECT_TRUE(apply_protected_result(queue, job, answer, kStartTime).has_value());
  }
  EXPECT_EQ(queue.jobs[0].phase, phase);
  return queue.jobs[0];
}

// Answers each lifecycle action as scripted, and records the requests.
class ActionLifecycle final : public LifecycleRunner {
 public:
  Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request) override {
    // Recorded before the lookup, so a request without a scripted answer still counts in
    // `requests`.
    requests.push_back(request);
    const auto found = answers.find(request.action);
    // An action without an answer fails with this text. Tests use that to play an unreadable
    // result or a failed listing, and compare against the same words.
    if (found == answers.end()) return fail("The protected store holds no result for this operation.");
    model::LifecycleResponse response = found->second;
    // A ReadResult answer keeps the operation identifier the test scripted. Other actions echo the
    // request's identifier, because the engine makes that one up and a test cannot know it
    // beforehand.
    if (request.action != model::LifecycleAction::ReadResult) response.operation_id = request.operation_id;
    return response;
  }
  std::map<model::LifecycleAction, model::LifecycleResponse> answers;
  std::vector<model::LifecycleRequest> requests;
};

TEST(PlanAttempts, AnUnsavedPlanBecomesANewJobWithItsFirstAttempt) {
  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  // The first key is in upper case and the second in lower case, yet both the job's items and the
  // attempt's update list are expected in lower case.
  model::UpdatePlan plan = windows_plan({upper_item_id(1), item_id(2)});
  // The name holds two control characters, \x01 and the two-byte \xC2\x85, and is too long.
  // Without the controls it reads "Network " followed by 400 letters; the title is cut at 300
  // characters, so 8 are taken by "Network " and 292 letters remain.
  plan.updates[1].name = std::string("Net\x01work\xC2\x85 ") + std::string(400, 'x');

  auto attempt = begin_plan_attempt(*engine, plan, PlanAction::Install);
  ASSERT_TRUE(attempt.has_value()) << attempt.error().text;
  const Job job = live_job(*engine, attempt->job_id);
  EXPECT_EQ(job.source, JobSource::WindowsUpdate);
  EXPECT_EQ(job.phase, JobPhase::Running);
  ASSERT_EQ(job.items.size(), 2u);
  EXPECT_EQ(job.items[0].id, item_id(1));
  EXPECT_EQ(job.items[1].title, "Network " + std::string(292, 'x'));
  ASSERT_EQ(job.attempts.size(), 1u);
  EXPECT_EQ(job.attempts[0].operation_id, attempt->operation_id);
  EXPECT_EQ(job.attempts[0].update_ids, (std::vector<std::string>{item_id(1), item_id(2)}));
  auto stored = read_operation_queue(harness.read("operations.json"));
  ASSERT_TRUE(stored.has_value()) << stored.error().text;
  // The stored job must equal the live one in full, so the attempt is on disk by the time the call
  // returns and before any worker is started for it.
  EXPECT_EQ(stored->jobs.front(), job);
  EXPECT_EQ(newest_activity(*engine), "");
}

// A job saved with lower-case keys, re-prepared from a search that spells them in upper case.
TEST(PlanAttempts, APlanPreparedFromAJobMatchesItsItemsInTheQueuesOwnForm) {
  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  const std::string job_id = CountingUuids::nth(7'000);
  seed_queue(*engine, {saved_job(job_id, {item_id(1), item_id(2)})});

  // The plan covers the second of the job's two items, so a part of a saved selection may run. The
  // attempt then lists that item alone, in the spelling the job was saved with.
  auto attempt = begin_plan_attempt(*engine, windows_plan({upper_item_id(2)}, job_id), PlanAction::Install);
  ASSERT_TRUE(attempt.has_value()) << attempt.error().text;
  EXPECT_EQ(attempt->job_id, job_id);
  const Job job = live_job(*engine, job_id);
  EXPECT_EQ(job.phase, JobPhase::Running);
  ASSERT_EQ(job.attempts.size(), 1u);
  EXPECT_EQ(job.attempts[0].update_ids, std::vector<std::string>{item_id(2)});
  EXPECT_TRUE(read_operation_queue(harness.read("operations.json")).has_value());
}

// Each case gives a plan bound to a job that is unknown or does not fit it. One update outside the
// saved items is enough for a refusal, even though the other one in that plan matches.
TEST(PlanAttempts, APlanThatDisagreesWithItsJobIsRefusedAndChangesNothing) {
  const std::string job_id = CountingUuids::nth(7'000);
  const struct {
    const char* name;
    model::UpdatePlan plan;
    PlanAction action;
    std::string_view text;
  } cases[] = {
      {"unknown job", windows_plan({item_id(1)}, CountingUuids::nth(7'001)), PlanAction::Install, kSelectSavedJobText},
      {"other action", windows_plan({item_id(1)}, job_id), PlanAction::Download, kPlanDoesNotMatchJobText},
      {"update not saved", windows_plan({item_id(1), item_id(3)}, job_id), PlanAction::Install,
       kPlanDoesNotMatchJobText},
      {"other source",
       [&] {
         model::UpdatePlan plan = catalog_plan();
         // A catalog plan starts without a job, and would then simply open a new one. Binding it
         // here makes the engine compare it with the saved Windows job.
         plan.queued_job_id = job_id;
         return plan;
       }(),
       PlanAction::Download, kPlanDoesNotMatchJobText},
  };
  for (const auto& each : cases) {
    EngineHarness harness;
    auto engine = harness.open_ok();
    ASSERT_TRUE(engine);
    seed_queue(*engine, {saved_job(job_id, {item_id(1), item_id(2)})});
    // Taken before the call, so that the comparison below covers the whole job, including its
    // attempts and times.
    const Job before = live_job(*engine, job_id);
    auto refused = begin_plan_attempt(*engine, each.plan, each.action);
    ASSERT_FALSE(refused.has_value()) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
    EXPECT_EQ(live_job(*engine, job_id), before) << each.name;
    EXPECT_FALSE(std::filesystem::exists(harness.file("operations.json"))) << each.name;
  }
}

// A catalog download has no Windows result to wait for, so the caller closes the attempt itself:
// no failure text means completed with the fixed message, and any text means failed with that text
// as the attempt's message.
TEST(PlanAttempts, AnInertCatalogDownloadClosesAsCompletedOrWithItsFailure) {
  const struct {
    std::optional<std::string> failure;
    JobPhase phase;
    std::string message;
  } cases[] = {
      {std::nullopt, JobPhase::Completed, std::string(kCatalogDownloadSavedMessage)},
      {"The package digest did not match.", JobPhase::Failed, "The package digest did not match."},
  };
  for (const auto& each : cases) {
    EngineHarness harness;
    auto engine = harness.open_ok();
    ASSERT_TRUE(engine);
    auto attempt = begin_plan_attempt(*engine, catalog_plan(), PlanAction::Download);
    ASSERT_TRUE(attempt.has_value()) << attempt.error().text;
    ASSERT_EQ(live_job(*engine, attempt->job_id).items[0].id, "oem:Vendor_Pack-7");
    ASSERT_TRUE(finish_catalog_download_attempt(*engine, attempt->job_id, each.failure).has_value());
    const Job job = live_job(*engine, attempt->job_id);
    EXPECT_EQ(job.phase, each.phase);
    EXPECT_EQ(job.attempts.back().message, each.message);
    EXPECT_EQ(read_operation_queue(harness.read("operations.json"))->jobs.front(), job);
  }

  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  // A Windows download must be settled by its protected result. Closing it through the catalog
  // path is refused, even though its action is a download too.
  auto windows = begin_plan_attempt(*engine, windows_plan({item_id(1)}), PlanAction::Download);
  ASSERT_TRUE(windows.has_value());
  auto refused = finish_catalog_download_attempt(*engine, windows->job_id, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kNotCatalogDownloadText);
}

// The saved job of `plan` as save_plan answers it; fails the test when it is refused.
Job save_ok(PlanHarness& harness, const model::UpdatePlan& plan, PlanAction action) {
  // A refusal is recorded as a test failure and gives an empty job, so the checks that follow in
  // the caller fail as well without reading a missing value.
  auto saved = save_plan(*harness.engine, plan.id, action);
  EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().text);
  return saved ? *saved : Job{};
}

TEST(SavedSelections, ASavedPlanComesBackAsANewReviewBoundToItsJob) {
  PlanHarness harness;
  auto reviewed = harness.prepare({std::string(kNetworkUpdate)});
  ASSERT_TRUE(reviewed.has_value()) << reviewed.error().text;
  const Job job = save_ok(harness, *reviewed, PlanAction::Install);
  EXPECT_EQ(job.phase, JobPhase::NeedsReview);
  EXPECT_EQ(job.source, JobSource::WindowsUpdate);
  ASSERT_EQ(job.items.size(), 1u);
  EXPECT_EQ(job.items[0].id, kNetworkUpdate);
  EXPECT_EQ(read_operation_queue(harness.read("operations.json"))->jobs.front(), job);
  // Saving takes the plan out of the pending ones. That is why the second save below finds no plan
  // and answers that it is unavailable.
  EXPECT_EQ(harness.pending_plans(), 0u) << "a saved selection runs only through a new review";
  auto again = save_plan(*harness.engine, reviewed->id, PlanAction::Install);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, kPlanUnavailableText);

  // Preparation runs against the services again and gives a plan with its own identifier, bound to
  // the job through `queued_job_id`. This binding is what later makes the run an attempt of the
  // saved job and not a new job.
  auto prepared = prepare_saved_job(*harness.engine, harness.services, job.id);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().text;
  EXPECT_EQ(prepared->queued_job_id, job.id);
  ASSERT_EQ(prepared->updates.size(), 1u);
  // The summary is the last warning. Here one saved update was found again and none was confirmed
  // earlier, hence 1 of 1 and 0.
  EXPECT_EQ(prepared->warnings.back(),
            "This new review includes 1 of 1 saved updates; 0 already have positive receipts for this action and are "
            "omitted. Missing or excluded offers are not assumed installed. License acceptance must be given again.");
  with_state(*harness.engine, [&](EngineState& state) { EXPECT_EQ(state.plans.at(prepared->id), *prepared); });
  EXPECT_EQ(live_job(*harness.engine, job.id), job) << "preparing never changes the job";

  // The new review cannot be saved again; it runs as an attempt of the same job.
  auto resaved = save_plan(*harness.engine, prepared->id, PlanAction::Install);
  ASSERT_FALSE(resaved.has_value());
  EXPECT_EQ(resaved.error().text, kAlreadyQueuedText);
  auto attempt = begin_plan_attempt(*harness.engine, *prepared, PlanAction::Install);
  ASSERT_TRUE(attempt.has_value()) << attempt.error().text;
  EXPECT_EQ(attempt->job_id, job.id);
  // The newest entry is still the refused save, which shows that beginning the attempt after it
  // logged nothing.
  EXPECT_EQ(newest_activity(*harness.engine),
            "queue|Saving this selection for later|" + std::string(kAlreadyQueuedText) + "|failed");
}

// The fault this guards: a search that spells a saved key in upper case gave a
// review whose run was refused as not matching its own job.
TEST(SavedSelections, AnOfferSpelledInUpperCaseIsPreparedAndRunsAsItsJob) {
  PlanHarness harness;
  auto reviewed = harness.prepare({std::string(kNetworkUpdate)});
  ASSERT_TRUE(reviewed.has_value()) << reviewed.error().text;
  const Job job = save_ok(harness, *reviewed, PlanAction::Install);

  // `substr(3)` keeps the "wu:" prefix in lower case and changes just the letters of the
  // identifier; the ":1" at the end has none.
  const std::string upper = "wu:" + base::ascii_upper(kNetworkUpdate.substr(3));
  // The offer and the scripted Windows answer change together, as they must name the same update,
  // and `publish` then replaces the copies the engine and the runner hold.
  harness.search.updates[0].id = upper;
  harness.answer.updates[0].id = upper;
  harness.publish();
  auto prepared = prepare_saved_job(*harness.engine, harness.services, job.id);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().text;
  ASSERT_EQ(prepared->updates.size(), 1u);
  EXPECT_EQ(prepared->updates[0].id, upper) << "selected as the search spells it";

  auto attempt = begin_plan_attempt(*harness.engine, *prepared, PlanAction::Install);
  ASSERT_TRUE(attempt.has_value()) << attempt.error().text;
  const Job running = live_job(*harness.engine, job.id);
  EXPECT_EQ(running.items, job.items) << "the stored keys keep their form";
  // The plan carries the upper-case key, but the attempt records the job's own lower-case one. The
  // stored queue then still reads back, with the attempt naming an item the job has.
  EXPECT_EQ(running.attempts.back().update_ids, std::vector<std::string>{std::string(kNetworkUpdate)});
  EXPECT_TRUE(read_operation_queue(harness.read("operations.json")).has_value());
}

// Each case reviews a real plan first and then spoils one thing about it. A refused save must
// leave the pending plans alone, write no queue file and log its reason.
TEST(SavedSelections, SavingRefusesPlansItCannotKeep) {
  const struct {
    const char* name;
    std::vector<std::string> ids;
    PlanAction action;
    std::function<void(PlanHarness&, model::UpdatePlan&)> change;
    std::string_view text;
  } cases[] = {
      {"expired",
       {std::string(kNetworkUpdate)},
       PlanAction::Install,
       [](PlanHarness& h, model::UpdatePlan&) { h.clock.advance(std::chrono::seconds(600)); },
       kPlanExpiredText},
      {"from a saved job",
       {std::string(kNetworkUpdate)},
       PlanAction::Install,
       [](PlanHarness& h, model::UpdatePlan& plan) {
         // Changed in the engine's kept plan, since `save_plan` receives an identifier and looks
         // the plan up there.
         with_state(*h.engine, [&](EngineState& state) { state.plans.at(plan.id).queued_job_id = "a job"; });
       },
       kAlreadyQueuedText},
      {"install of a download-only source",
       {std::string(test_support::kCatalogUpdate)},
       PlanAction::Install,
       [](PlanHarness&, model::UpdatePlan&) {},
       kDownloadsOnlyText},
      {"unknown plan",
       {std::string(kNetworkUpdate)},
       PlanAction::Download,
       [](PlanHarness&, model::UpdatePlan& plan) { plan.id = "not-a-plan"; },
       kPlanUnavailableText},
  };
  for (const auto& each : cases) {
    PlanHarness harness;
    auto reviewed = harness.prepare(each.ids);
    ASSERT_TRUE(reviewed.has_value()) << each.name << ": " << reviewed.error().text;
    each.change(harness, *reviewed);
    // Counted after the change and before the save. The plan must still be pending afterwards,
    // even in the expired case, so a refused save does not discard it.
    const std::size_t pending = harness.pending_plans();
    auto refused = save_plan(*harness.engine, reviewed->id, each.action);
    ASSERT_FALSE(refused.has_value()) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
    EXPECT_EQ(harness.pending_plans(), pending) << each.name;
    EXPECT_FALSE(std::filesystem::exists(harness.file("operations.json"))) << each.name;
    EXPECT_EQ(newest_activity(*harness.engine),
              "queue|Saving this selection for later|" + std::string(each.text) + "|failed")
        << each.name;
  }
}

TEST(SavedSelections, PreparingRefusesJobsThatCannotBeReviewedAgain) {
  const std::string job_id = CountingUuids::nth(7'000);
  // A job of the harness's network update that ran `attempts` times, the last one ending as `phase`.
  auto ran = [&](std::size_t attempts, bool last_confirmed) {
    model::Queue queue{.schema_version = kQueueSchemaVersion,
                       .jobs = {saved_job(job_id, {std::string(kNetworkUpdate)})}};
    for (std::size_t n = 0; n < attempts; ++n) {
      // Attempts get operation identifiers 800, 801 and so on, so no two attempts of the job share
      // one.
      const std::string operation = CountingUuids::nth(800 + n);
      EXPECT_TRUE(begin_job_attempt(queue, job_id, {std::string(kNetworkUpdate)}, operation, kStartTime).has_value());
      // Only the last attempt can be confirmed; with three attempts and `last_confirmed` set, the
      // first two fail and the third installs.
      const bool confirm = last_confirmed && n + 1 == attempts;
      const model::LifecycleResponse answer{
          .operation_id = operation,
          .action = model::LifecycleAction::Install,
          .status = confirm ? "completed" : "failed",
          .updates = {
              confirm ? installed(std::string(kNetworkUpdate))
                      : model::LifecycleUpdate{.id = std::string(kNetworkUpdate), .status = "failed", .h_result = -1}}};
      EXPECT_TRUE(apply_protected_result(queue, job_id, answer, kStartTime).has_value());
    }
    return queue.jobs[0];
  };
  const struct {
    const char* name;
    Job job;
    std::function<void(PlanHarness&)> change;
    std::string_view text;
  } cases[] = {
      {"no such job", saved_job(CountingUuids::nth(7'001), {item_id(1)}), [](PlanHarness&) {},
       kSelectSavedOperationText},
      {"ten attempts", ran(10, false), [](PlanHarness&) {}, kResolveRecordedResultText},
      {"completed", ran(1, true), [](PlanHarness&) {}, kResolveRecordedResultText},
      {"no search", saved_job(job_id, {std::string(kNetworkUpdate)}),
       [](PlanHarness& h) { with_state(*h.engine, [](EngineState& s) { s.live_status.search.reset(); }); },
       kScanBeforeSavedReviewText},
      {"offer now ignored", saved_job(job_id, {std::string(kNetworkUpdate)}),
       [](PlanHarness& h) {
         // The offer is still in the search but may no longer be selected. The change reaches the
         // engine through `publish`; without it the old offer would be prepared as usual.
         h.search.updates[0].ignored = true;
         h.publish();
       },
       kNothingSelectableText},
      {"offer no longer downloadable", saved_job(job_id, {std::string(kNetworkUpdate)}),
       [](PlanHarness& h) {
         h.search.updates[0].can_download = false;
         h.publish();
       },
       kNothingSelectableText},
  };
  for (const auto& each : cases) {
    PlanHarness harness;
    // The first case seeds job 7001 while the call below asks for 7000, which is how it becomes
    // the unknown job.
    seed_queue(*harness.engine, {each.job});
    each.change(harness);
    auto refused = prepare_saved_job(*harness.engine, harness.services, job_id);
    ASSERT_FALSE(refused.has_value()) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
    // A refused preparation leaves no plan behind that could be run afterwards.
    EXPECT_EQ(harness.pending_plans(), 0u) << each.name;
    EXPECT_EQ(newest_activity(*harness.engine),
              "prepare|Rechecking the saved selection|" + std::string(each.text) + "|failed")
        << each.name;
  }

  // Nine failed attempts leave room for a tenth.
  PlanHarness harness;
  // Marks the edge of the limit: after nine attempts the job may be prepared, after ten it may
  // not.
  seed_queue(*harness.engine, {ran(9, false)});
  EXPECT_TRUE(prepare_saved_job(*harness.engine, harness.services, job_id).has_value());
}

// The three saved updates take three different paths. Audio was installed and is omitted, the
// network driver failed and is offered again, and the third is absent from the search. The warning
// therefore says 1 of 3 included and 1 with a receipt, and leaves the missing one uncounted among
// the receipts.
TEST(SavedSelections, ConfirmedUpdatesAreLeftOutAndCountedInTheWarning) {
  const std::string job_id = CountingUuids::nth(7'000);
  const std::string audio(test_support::kAudioUpdate);
  model::Queue queue{.schema_version = kQueueSchemaVersion,
                     .jobs = {saved_job(job_id, {std::string(kNetworkUpdate), audio, item_id(1)})}};
  const std::string operation = CountingUuids::nth(800);
  // The attempt covers two of the three items, so the third has no result at all when the job is
  // prepared again.
  ASSERT_TRUE(begin_job_attempt(queue, job_id, {audio, std::string(kNetworkUpdate)}, operation, kStartTime));
  const model::LifecycleResponse answer{
      .operation_id = operation,
      .action = model::LifecycleAction::Install,
      .status = "completed",
      .updates = {installed(audio),
                  model::LifecycleUpdate{.id = std::string(kNetworkUpdate), .status = "failed", .h_result = -1}}};
  ASSERT_TRUE(apply_protected_result(queue, job_id, answer, kStartTime));
  // Confirms the starting point: one success and one failure make the job partial, a phase from
  // which a new review is allowed.
  ASSERT_EQ(queue.jobs[0].phase, JobPhase::Partial);

  PlanHarness harness;
  seed_queue(*harness.engine, queue.jobs);
  auto prepared = prepare_saved_job(*harness.engine, harness.services, job_id);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().text;
  ASSERT_EQ(prepared->updates.size(), 1u);
  EXPECT_EQ(prepared->updates[0].id, kNetworkUpdate);
  EXPECT_EQ(prepared->warnings.back(),
            "This new review includes 1 of 3 saved updates; 1 already have positive receipts for this action and are "
            "omitted. Missing or excluded offers are not assumed installed. License acceptance must be given again.");
}

// One job has never run and may go; the other waits for attention and must stay, because its
// Windows operation may still have an outcome to record.
TEST(SavedJobRemoval, OnlyJobsOutsideTheProtectedPhasesGoWithThePlansPreparedFromThem) {
  const std::string job_id = CountingUuids::nth(7'000);
  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  seed_queue(*engine, {saved_job(job_id, {item_id(1)}),
                       unresolved_install(CountingUuids::nth(7'002), 2, JobPhase::NeedsAttention)});
  with_state(*engine, [&](EngineState& state) {
    // This plan is bound to the job about to be removed and has to go with it, or it could be run
    // for a job that no longer exists. The other plan has no job and must survive.
    state.plans["from-job"] = windows_plan({item_id(1)}, job_id);
    state.plans["other"] = windows_plan({item_id(3)});
  });

  const struct {
    std::string id;
    std::string_view text;
  } refusals[] = {
      {CountingUuids::nth(7'001), kSelectSavedJobText},
      {CountingUuids::nth(7'002), kCannotRemoveActiveText},
  };
  for (const auto& each : refusals) {
    auto refused = remove_saved_job(*engine, each.id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, each.text);
    // Each refusal is logged with its own reason, checked inside the loop because the next refusal
    // becomes the newest entry.
    EXPECT_EQ(newest_activity(*engine), "queue|Removing a saved operation entry|" + std::string(each.text) + "|failed");
  }

  ASSERT_TRUE(remove_saved_job(*engine, job_id).has_value());
  with_state(*engine, [&](EngineState& state) {
    EXPECT_EQ(state.queue->jobs.size(), 1u);
    EXPECT_FALSE(state.plans.contains("from-job"));
    EXPECT_TRUE(state.plans.contains("other"));
    // The successful removal leaves neither an error nor a running operation in the live status,
    // although two refusals came just before it.
    EXPECT_FALSE(state.live_status.last_error.has_value());
    EXPECT_FALSE(state.live_status.operation.has_value());
  });
  EXPECT_EQ(read_operation_queue(harness.read("operations.json"))->jobs.size(), 1u);
}

// The three jobs in the queue are one that never ran, one catalog download and one waiting for a
// restart. Only the last has a Windows operation to settle, so asking for either of the others
// gives the same refusal.
TEST(SavedJobReconciliation, RefusalsNameWhyAndKeepTheQueue) {
  const std::string windows_job = CountingUuids::nth(7'000);
  const std::string catalog_job = CountingUuids::nth(7'001);
  const std::string unresolved = CountingUuids::nth(7'002);
  const struct {
    const char* name;
    std::string id;
    bool hold_gate;
    std::string text;
  } cases[] = {
      {"unknown", CountingUuids::nth(7'009), false, std::string(kSelectSavedOperationText)},
      {"not unresolved", windows_job, false, std::string(kNoUnresolvedWindowsOperationText)},
      {"catalog", catalog_job, false, std::string(kNoUnresolvedWindowsOperationText)},
      {"unreadable result", unresolved, false,
       std::string(kNoProtectedResultPrefix) + "The protected store holds no result for this operation."},
      {"gate taken", unresolved, true, std::string(kOperationRunningText)},
  };
  for (const auto& each : cases) {
    EngineHarness harness;
    auto engine = harness.open_ok();
    ASSERT_TRUE(engine);
    // Built by hand because `saved_job` leaves the source at its default, and this case depends on
    // the job coming from the manufacturer catalog.
    Job catalog{.id = catalog_job,
                .source = JobSource::ManufacturerCatalog,
                .action = PlanAction::Download,
                .items = {{.id = "oem:pack", .title = "Pack"}},
                .created_at = kStartTime,
                .updated_at = kStartTime};
    seed_queue(*engine, {saved_job(windows_job, {item_id(1)}), std::move(catalog),
                         unresolved_install(unresolved, 2, JobPhase::PendingRestart)});
    // No answers are scripted, so reading the result fails. The refusal is then the fixed prefix
    // followed by the runner's own text.
    ActionLifecycle lifecycle;
    // The gate is kept in this variable until the end of the case. Taking it in a temporary would
    // give it back before the call that has to find it taken.
    auto gate = each.hold_gate ? engine->try_take_operation_gate() : std::nullopt;
    auto refused = reconcile_saved_job(*engine, lifecycle, harness.probe, each.id);
    ASSERT_FALSE(refused.has_value()) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
    EXPECT_FALSE(std::filesystem::exists(harness.file("operations.json"))) << each.name;
    const std::string logged = "queue-reconcile|Reading the protected operation result|" + each.text + "|failed";
    // A call that finds the gate taken logs nothing, while the other refusals leave an entry with
    // their reason.
    EXPECT_EQ(newest_activity(*engine), each.hold_gate ? "" : logged) << each.name;
  }
}

TEST(SavedJobReconciliation, AnUnreadableResultOfAWorkerThatNeverStartedMarksTheAttemptNotStarted) {
  const std::string job_id = CountingUuids::nth(7'000);
  for (const JobPhase phase : {JobPhase::NeedsAttention, JobPhase::PendingRestart}) {
    EngineHarness harness;
    auto engine = harness.open_ok();
    ASSERT_TRUE(engine);
    seed_queue(*engine, {unresolved_install(job_id, 1, phase)});
    // The probe reports that the worker left no trace. Together with the unreadable result this
    // shows that the attempt never started, so it can be closed instead of staying unresolved.
    harness.probe.no_trace = true;
    ActionLifecycle lifecycle;
    auto reconciled = reconcile_saved_job(*engine, lifecycle, harness.probe, job_id);
    if (phase == JobPhase::PendingRestart) {
      // Windows asked for a restart, so the operation ran whatever the probe finds now.
      ASSERT_FALSE(reconciled.has_value());
      EXPECT_EQ(live_job(*engine, job_id).phase, JobPhase::PendingRestart);
      continue;
    }
    ASSERT_TRUE(reconciled.has_value()) << reconciled.error().text;
    EXPECT_EQ(reconciled->phase, JobPhase::Failed);
    // The job ends as failed, but the attempt itself is marked as not started, which keeps it
    // apart from an install that ran and failed.
    EXPECT_EQ(reconciled->attempts.back().outcome, AttemptOutcome::NotStarted);
    EXPECT_EQ(read_operation_queue(harness.read("operations.json"))->jobs.front(), *reconciled);
    EXPECT_EQ(newest_activity(*engine), "");
  }
}

// Settling takes one or two requests. A result without a restart is enough by itself; one that
// asks for a restart makes the engine request the recovery list as well, and that list decides
// whether the restart has happened.
TEST(SavedJobReconciliation, TheProtectedResultSettlesTheJobAndARestartedInstallIsListedForReview) {
  const std::string job_id = CountingUuids::nth(7'000);
  // `unresolved_install` gives item 1 the operation identifier 900 + 1, so the scripted answer has
  // to name 901 to belong to the job's attempt.
  const std::string attempt_id = CountingUuids::nth(901);
  const model::LifecycleResponse read_answer{.operation_id = attempt_id,
                                             .action = model::LifecycleAction::Install,
                                             .status = "completed",
                                             .message = "Installed after the restart.",
                                             .updates = {installed(item_id(1))}};
  model::LifecycleResponse pending_answer = read_answer;
  // The protected result is written before the restart, so it still asks for one in both restart
  // cases. What differs between them is the listing.
  pending_answer.updates = {installed(item_id(1), true)};
  pending_answer.reboot_required = true;
  // Names the attempt and asks for no restart: the restart is done, and the job moves on to
  // verificationRequired.
  const model::LifecycleResponse listing{.action = model::LifecycleAction::RecoveryList,
                                         .status = "completed",
                                         .recovery = {{.operation_id = attempt_id}}};
  const struct {
    const char* name;
    JobPhase from;
    model::LifecycleResponse answer;
    std::optional<model::LifecycleResponse> listing;
    JobPhase phase;
    std::size_t requests;
  } cases[] = {
      {"unconfirmed run completed", JobPhase::NeedsAttention, read_answer, std::nullopt, JobPhase::Completed, 1},
      {"restart done and listed", JobPhase::PendingRestart, pending_answer, listing, JobPhase::VerificationRequired, 2},
      {"restart still pending", JobPhase::PendingRestart, pending_answer,
       [&] {
         model::LifecycleResponse pending = listing;
         // The same entry with a restart still required keeps the job in pendingRestart, so being
         // listed is not enough to move it on.
         pending.reboot_required = true;
         return pending;
       }(),
       JobPhase::PendingRestart, 2},
  };
  for (const auto& each : cases) {
    EngineHarness harness;
    auto engine = harness.open_ok();
    ASSERT_TRUE(engine);
    seed_queue(*engine, {unresolved_install(job_id, 1, each.from)});
    ActionLifecycle lifecycle;
    lifecycle.answers[model::LifecycleAction::ReadResult] = each.answer;
    // Without a scripted listing, a listing request would fail the call. The first case therefore
    // also shows that none is made.
    if (each.listing) lifecycle.answers[model::LifecycleAction::RecoveryList] = *each.listing;
    auto reconciled = reconcile_saved_job(*engine, lifecycle, harness.probe, job_id);
    ASSERT_TRUE(reconciled.has_value()) << each.name << ": " << reconciled.error().text;
    EXPECT_EQ(reconciled->phase, each.phase) << each.name;
    ASSERT_EQ(lifecycle.requests.size(), each.requests) << each.name;
    EXPECT_EQ(lifecycle.requests[0],
              (model::LifecycleRequest{.operation_id = attempt_id, .action = model::LifecycleAction::ReadResult}))
        << each.name;
    if (each.requests == 2) {
      EXPECT_EQ(lifecycle.requests[1].action, model::LifecycleAction::RecoveryList);
      // The listing is an operation of its own with a fresh version 4 identifier and no update
      // identifiers; it does not reuse the identifier of the attempt it asks about.
      EXPECT_TRUE(base::parse_v4_uuid(lifecycle.requests[1].operation_id)) << each.name;
      EXPECT_TRUE(lifecycle.requests[1].update_ids.empty()) << each.name;
    }
    EXPECT_EQ(read_operation_queue(harness.read("operations.json"))->jobs.front(), *reconciled) << each.name;
    EXPECT_EQ(newest_activity(*engine), "") << each.name;
  }
}

// The result is read and saved before the listing is requested. When the listing then fails, the
// call returns that error, yet the stored job has already moved from needsAttention to
// pendingRestart, so the result is not lost.
TEST(SavedJobReconciliation, AFailedListingAfterTheResultKeepsTheResultSaved) {
  const std::string job_id = CountingUuids::nth(7'000);
  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  seed_queue(*engine, {unresolved_install(job_id, 1, JobPhase::NeedsAttention)});
  ActionLifecycle lifecycle;
  // Only the result is scripted. The listing that its restart calls for finds no answer and fails.
  lifecycle.answers[model::LifecycleAction::ReadResult] =
      model::LifecycleResponse{.operation_id = CountingUuids::nth(901),
                               .action = model::LifecycleAction::Install,
                               .status = "pendingRestart",
                               .updates = {installed(item_id(1), true)},
                               .reboot_required = true};
  auto failed = reconcile_saved_job(*engine, lifecycle, harness.probe, job_id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "The protected store holds no result for this operation.");
  EXPECT_EQ(read_operation_queue(harness.read("operations.json"))->jobs.front().phase, JobPhase::PendingRestart);
}

}  // namespace
}  // namespace quillet::engine::saved_jobs_test
