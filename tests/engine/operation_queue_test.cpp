/*
 * Checks the saved job queue: which queues count as valid, how jobs and attempts are added, and
 * how a launch failure or a protected result settles an attempt. Most tests act on a queue in
 * memory, beginning an attempt before recording how it ended, because a result must match the
 * operation that was begun. Times and identities are passed in or counted up, so each outcome is
 * repeatable. The last test goes through an engine, where a change is made on a copy and reaches
 * the state and the file together or not at all.
 */
#include "engine/operation_queue.h"

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"

namespace quillet::engine {
namespace {

using model::AttemptOutcome;
using model::Job;
using model::JobPhase;
using test_support::CountingUuids;
using test_support::EngineHarness;
using test_support::with_state;

constexpr std::uint64_t kNow = 5'000;

// The identity ends in a revision after the last colon. The validation cases below bend this form
// with upper-case letters and a leading zero.
std::string item_id(std::uint64_t n) { return "wu:" + CountingUuids::nth(n) + ":1"; }

// The job's identity is numbered from 10,000 up, away from its items: job_with_items(1, 3) has job
// 10,001 and items 1 to 3. Jobs with different first items therefore get different identities.
Job job_with_items(std::uint64_t first_item, std::size_t count, std::size_t title_bytes = 10) {
  Job job{.id = CountingUuids::nth(10'000 + first_item), .created_at = 100, .updated_at = 100};
  for (std::size_t n = 0; n < count; ++n)
    job.items.push_back({.id = item_id(first_item + n), .title = std::string(title_bytes, 't')});
  return job;
}

std::vector<std::string> all_items(const Job& job) {
  std::vector<std::string> ids;
  for (const auto& item : job.items) ids.push_back(item.id);
  return ids;
}

model::Queue queue_of(std::vector<Job> jobs) { return model::Queue{.schema_version = 1, .jobs = std::move(jobs)}; }

// The result codes are the same for every status, so the status and the restart flag are what tell
// two results apart in these tests.
model::LifecycleUpdate update_result(std::string id, std::string status, bool reboot = false) {
  return model::LifecycleUpdate{
      .id = std::move(id), .status = std::move(status), .result_code = 2, .h_result = 0, .reboot_required = reboot};
}

TEST(QueueValidation, BrokenRulesMakeTheWholeQueueInvalid) {
  // The starting job obeys the rules closely: the second attempt starts at 150, the moment the
  // first finishes, and both lie between the job's creation at 100 and its update at 300. Each
  // case can then break the job with a small change.
  auto base = [] {
    Job job = job_with_items(1, 3);
    job.updated_at = 300;
    job.phase = JobPhase::Failed;
    job.attempts = {{.operation_id = CountingUuids::nth(1),
                     .update_ids = {item_id(1)},
                     .started_at = 100,
                     .finished_at = 150,
                     .outcome = AttemptOutcome::Failed},
                    {.operation_id = CountingUuids::nth(2),
                     .update_ids = {item_id(2)},
                     .started_at = 150,
                     .finished_at = 200,
                     .outcome = AttemptOutcome::NotStarted}};
    return job;
  };
  // The unspoiled job has to pass first, or the cases below could be refused for a fault they all
  // share.
  ASSERT_TRUE(validate_operation_queue(queue_of({base()})).has_value());
  const struct {
    const char* name;
    std::function<void(Job&)> spoil;
  } cases[] = {
      {"upper-case item", [](Job& j) { j.items[2].id = "wu:00000000-0000-4000-8000-0000000000AB:1"; }},
      {"leading zero revision", [](Job& j) { j.items[2].id = "wu:" + CountingUuids::nth(3) + ":01"; }},
      {"repeated operation", [](Job& j) { j.attempts[1].operation_id = j.attempts[0].operation_id; }},
      {"starts before previous finished", [](Job& j) { j.attempts[1].started_at = 149; }},
      {"earlier open outcome", [](Job& j) { j.attempts[0].outcome = AttemptOutcome::Unconfirmed; }},
      {"running with finish",
       [](Job& j) {
         // Running and Submitted are set together, so the finish time left over from the base job
         // is what contradicts the phase.
         j.phase = JobPhase::Running;
         j.attempts[1].outcome = AttemptOutcome::Submitted;
       }},
      {"needs review after failure", [](Job& j) { j.phase = JobPhase::NeedsReview; }},
      {"control character", [](Job& j) { j.items[0].title = "a\x01"; }},
      {"c1 control", [](Job& j) { j.attempts[0].message = "a\xC2\x85"; }},
  };
  // Each case starts from a new base job, so no change carries over to the next. The error text is
  // the same for all of them, which is why the case name is printed.
  for (const auto& each : cases) {
    Job job = base();
    each.spoil(job);
    auto checked = validate_operation_queue(queue_of({job}));
    ASSERT_FALSE(checked.has_value()) << each.name;
    EXPECT_EQ(checked.error().text, kInvalidQueueText) << each.name;
  }
  // NeedsReview is refused above when the last attempt was NotStarted and accepted here when it
  // was Interrupted: the phase has to agree with the last attempt's outcome.
  Job interrupted = base();
  interrupted.phase = JobPhase::NeedsReview;
  interrupted.attempts[1].outcome = AttemptOutcome::Interrupted;
  EXPECT_TRUE(validate_operation_queue(queue_of({interrupted})).has_value());
}

TEST(QueueStore, HundredJobsRefuseANewOneUntilOneIsRemoved) {
  model::Queue queue = queue_of({});
  CountingUuids uuids;
  for (std::uint64_t n = 0; n < kMaxSavedJobs; ++n) {
    ASSERT_TRUE(add_saved_job(queue, model::JobSource::WindowsUpdate, model::PlanAction::Download,
                              {{.id = item_id(n + 1), .title = "t"}}, kNow, uuids)
                    .has_value());
  }
  // The same request is refused now and accepted after one deletion, so the number of saved jobs
  // decides and not the item.
  auto refused = add_saved_job(queue, model::JobSource::WindowsUpdate, model::PlanAction::Download,
                               {{.id = item_id(500), .title = "t"}}, kNow, uuids);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kSavedJobLimitText);
  ASSERT_TRUE(delete_saved_job(queue, queue.jobs.back().id).has_value());
  EXPECT_TRUE(add_saved_job(queue, model::JobSource::WindowsUpdate, model::PlanAction::Download,
                            {{.id = item_id(500), .title = "t"}}, kNow, uuids)
                  .has_value());
}

TEST(QueueStore, AttemptsStartOnlyFromRestartablePhasesWithFreshIdentities) {
  model::Queue queue = queue_of({job_with_items(1, 1)});
  const std::string job = queue.jobs[0].id;
  // A launch failure recorded with false closes the attempt and leaves the job able to start
  // again, so the loop can use up every attempt the job is allowed.
  for (std::uint64_t n = 1; n <= kMaxJobAttempts; ++n) {
    ASSERT_TRUE(begin_job_attempt(queue, job, {item_id(1)}, CountingUuids::nth(n), kNow + n).has_value()) << n;
    ASSERT_TRUE(record_launch_failure(queue, job, "declined", false, kNow + n).has_value());
  }
  // The identity is new and the time is later, so the number of attempts already stored is what
  // stops this one.
  auto eleventh = begin_job_attempt(queue, job, {item_id(1)}, CountingUuids::nth(99), kNow + 20);
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_EQ(eleventh.error().text, kCannotStartAgainText);

  // A second queue with no attempts rules out the attempt limit. The identity below repeats
  // nothing, but it is written in capital letters and is still refused.
  model::Queue fresh = queue_of({job_with_items(1, 1)});
  auto reused = begin_job_attempt(fresh, fresh.jobs[0].id, {item_id(1)}, "3B1F9A52-7C4D-4E8A-9F10-2A6B5C7D8E9F", kNow);
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(reused.error().text, kFreshIdentityText);
}

TEST(QueueStore, ClockSteppingBackKeepsTheStoredTime) {
  model::Queue queue = queue_of({job_with_items(1, 1)});
  const std::string job = queue.jobs[0].id;
  queue.jobs[0].updated_at = kNow;
  // The clock says 4,900 while the job was last updated at 5,000, and the later value is used for
  // both times. A job's times therefore never run backwards here, which the queue's rules require
  // of its attempts.
  ASSERT_TRUE(begin_job_attempt(queue, job, {item_id(1)}, CountingUuids::nth(1), kNow - 100).has_value());
  EXPECT_EQ(queue.jobs[0].updated_at, kNow);
  EXPECT_EQ(queue.jobs[0].attempts[0].started_at, kNow);
}

TEST(QueueStore, LaunchFailureTextIsCleanedAndCut) {
  model::Queue queue = queue_of({job_with_items(1, 1)});
  const std::string job = queue.jobs[0].id;
  ASSERT_TRUE(begin_job_attempt(queue, job, {item_id(1)}, CountingUuids::nth(1), kNow).has_value());
  // The tab and the carriage return are dropped and the line feed is kept. That leaves five
  // characters before the run of e, so 495 of the 600 fit into the limit of 500.
  const std::string failure = "a\tb\rc\nd" + std::string(600, 'e');
  ASSERT_TRUE(record_launch_failure(queue, job, failure, true, kNow).has_value());
  const auto& attempt = queue.jobs[0].attempts[0];
  EXPECT_EQ(attempt.message, "abc\nd" + std::string(495, 'e'));
  // The launch failure was recorded with true, which leaves the attempt unconfirmed and the job
  // needing attention, whereas false in the tests around it lets a job start again.
  EXPECT_EQ(attempt.outcome, AttemptOutcome::Unconfirmed);
  EXPECT_EQ(queue.jobs[0].phase, JobPhase::NeedsAttention);
}

TEST(QueueStore, MessagesBecomeValidUtf8BeforeTheirCut) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The replacement character takes three bytes, so this expected text is 1,500 bytes long for 500
  // characters: the limit counts characters and not bytes.
  std::string fffd_500;
  for (int n = 0; n < 500; ++n) fffd_500 += fffd;
  const struct {
    std::string text;
    std::string kept;
  } cases[] = {
      {"cannot write caf\xE9.json", "cannot write caf" + fffd + ".json"},
      {std::string(600, '\xE9'), fffd_500},
      // Continuation bytes alone would not count as characters and pass the cut whole.
      {std::string(600, '\x80'), fffd_500},
      {std::string(499, 'a') + "\xC3\xA9\xC3\xA9", std::string(499, 'a') + "\xC3\xA9"},
  };
  // The last case shows the cut on a character boundary: 499 letters and one two-byte character
  // make 500 characters in 501 bytes, and the second two-byte character goes as a whole.
  for (const auto& c : cases) EXPECT_EQ(clean_attempt_message(c.text), c.kept) << c.text.substr(0, 40);

  model::Queue queue = queue_of({job_with_items(1, 1)});
  const std::string job = queue.jobs[0].id;
  ASSERT_TRUE(begin_job_attempt(queue, job, {item_id(1)}, CountingUuids::nth(1), kNow).has_value());
  ASSERT_TRUE(record_launch_failure(queue, job, "cannot write caf\xE9.json", false, kNow).has_value());
  // The cleaned message must also survive the file. The queue is written as JSON and read back
  // through the validating reader, which a stray byte in the text could have spoiled.
  auto reread = read_operation_queue(json::write(queue));
  ASSERT_TRUE(reread.has_value()) << reread.error().text;
  EXPECT_EQ(reread->jobs[0].attempts[0].message, "cannot write caf" + fffd + ".json");
}

TEST(QueueStore, ProtectedResultsSettleByTheFirstMatchingRule) {
  using Updates = std::vector<model::LifecycleUpdate>;
  // The rows show which rule wins. One answer out of two is Unconfirmed under success but Partial
  // under verificationRequired, so that status is matched before missing answers are. An update
  // still installing outweighs a status of completed, and a restart flag outweighs both a failure
  // and a missing answer.
  const struct {
    const char* name;
    std::string status;
    Updates updates;
    JobPhase phase;
    AttemptOutcome outcome;
  } cases[] = {
      {"complete",
       "completed",
       {update_result(item_id(1), "installed"), update_result(item_id(2), "installed")},
       JobPhase::Completed,
       AttemptOutcome::Completed},
      {"not all answered",
       "success",
       {update_result(item_id(1), "installed")},
       JobPhase::NeedsAttention,
       AttemptOutcome::Unconfirmed},
      {"answered, one failed",
       "success",
       {update_result(item_id(1), "installed"), update_result(item_id(2), "failed")},
       JobPhase::Partial,
       AttemptOutcome::Partial},
      {"verification required",
       "verificationRequired",
       {update_result(item_id(1), "installed")},
       JobPhase::Partial,
       AttemptOutcome::Partial},
      {"still installing",
       "completed",
       {update_result(item_id(1), "installing"), update_result(item_id(2), "installed")},
       JobPhase::NeedsAttention,
       AttemptOutcome::Unconfirmed},
      {"restart on an update",
       "failed",
       {update_result(item_id(1), "failed", true)},
       JobPhase::PendingRestart,
       AttemptOutcome::PendingRestart},
  };
  // Each row runs on a new queue whose attempt covers both items, so a row with a single update
  // leaves item 2 unanswered.
  for (const auto& each : cases) {
    Job job = job_with_items(1, 2);
    job.action = model::PlanAction::Install;
    model::Queue queue = queue_of({job});
    ASSERT_TRUE(begin_job_attempt(queue, job.id, all_items(job), CountingUuids::nth(1), kNow).has_value());
    // The operation and action repeat those of the attempt just begun. Otherwise the result would
    // be refused as a mismatch before its status mattered.
    const model::LifecycleResponse response{.operation_id = CountingUuids::nth(1),
                                            .action = model::LifecycleAction::Install,
                                            .status = each.status,
                                            .message = "done",
                                            .updates = each.updates};
    ASSERT_TRUE(apply_protected_result(queue, job.id, response, kNow + 1).has_value()) << each.name;
    EXPECT_EQ(queue.jobs[0].phase, each.phase) << each.name;
    EXPECT_EQ(queue.jobs[0].attempts[0].outcome, each.outcome) << each.name;
  }
}

TEST(QueueStore, AResultOfAnotherOperationIsNotAccepted) {
  Job job = job_with_items(1, 1);
  job.action = model::PlanAction::Install;
  model::Queue queue = queue_of({job});
  ASSERT_TRUE(begin_job_attempt(queue, job.id, {item_id(1)}, CountingUuids::nth(1), kNow).has_value());
  // The copy is taken after the attempt began, so the comparison at the end proves that the
  // refusal left the open attempt as it was.
  const model::Queue before = queue;
  // Everything but the operation identity fits the job, and the status would complete it, so the
  // identity alone causes the refusal.
  const model::LifecycleResponse foreign{.operation_id = CountingUuids::nth(2),
                                         .action = model::LifecycleAction::Install,
                                         .status = "completed",
                                         .updates = {update_result(item_id(1), "installed")}};
  auto refused = apply_protected_result(queue, job.id, foreign, kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kResultMismatchText);
  EXPECT_EQ(queue, before);
}

// Fills a queue with pending jobs until its file lies a few kilobytes under the
// bound: less than the worst-case receipt of one open 20-update attempt.
model::Queue nearly_full_queue(const Job& target) {
  // The target comes first, so jobs[0] is the job to start and jobs[1] is a filler that the test
  // can delete.
  model::Queue queue = queue_of({target});
  // Filler items are numbered from 1,000 up, clear of the target's, and next moves on by as many
  // as each job uses, so no identity repeats.
  std::uint64_t next = 1'000;
  auto size = [&] { return json::write(queue).size(); };
  // Full jobs fill the queue quickly until 30,000 bytes or fewer are left, then jobs of one item
  // close the gap to 3,000 or fewer. The size is measured on the written JSON each time, because
  // that is what the bound applies to.
  while (size() + 30'000 < kMaxQueueBytes) {
    queue.jobs.push_back(job_with_items(next, kMaxJobItems, kMaxItemTitleBytes));
    next += kMaxJobItems;
  }
  while (size() + 3'000 < kMaxQueueBytes) queue.jobs.push_back(job_with_items(next++, 1, kMaxItemTitleBytes));
  return queue;
}

TEST(QueueStore, TheReservationRefusesAnAttemptThatCouldNotStoreItsReceipt) {
  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  const Job target = job_with_items(1, kMaxJobItems);
  const model::Queue queue = nearly_full_queue(target);
  // The queue is valid as it stands, so the refusal below comes from the room the receipt would
  // need and not from a queue already over its bound.
  ASSERT_TRUE(validate_operation_queue(queue).has_value());
  with_state(*engine, [&](EngineState& state) {
    state.queue = queue;
    // The lambda edits the copy that change_operation_queue hands it. After the refusal the state
    // must equal the original queue and no file may exist, so a failed change leaves no trace in
    // either place.
    auto begin = [&] {
      return change_operation_queue(*engine, state, [&](model::Queue& copy) {
        return begin_job_attempt(copy, target.id, all_items(target), CountingUuids::nth(1), kNow);
      });
    };
    auto refused = begin();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, kReservationText);
    EXPECT_EQ(state.queue, queue);
    EXPECT_FALSE(std::filesystem::exists(harness.file("operations.json")));

    // Deleting the first filler, a job with the full number of items and longest titles, frees the
    // room that the attempt must reserve.
    ASSERT_TRUE(change_operation_queue(*engine, state, [&](model::Queue& copy) {
                  return delete_saved_job(copy, queue.jobs[1].id);
                }).has_value());
    // The same operation identity is used again and accepted, because the refused attempt was
    // never stored and the identity is still fresh.
    ASSERT_TRUE(begin().has_value());
    // The file is read back through the validating reader and compared with the state, so the two
    // must agree once a change is accepted.
    EXPECT_EQ(read_operation_queue(harness.read("operations.json")), state.queue);
  });
}

}  // namespace
}  // namespace quillet::engine
