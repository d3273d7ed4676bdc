/*
 * Runs the scheduled source check against an engine opened in a harness whose clock the tests
 * move, and compares what it leaves in memory with what it leaves in the schedule file. The
 * fixture writes an enabled schedule with a fixed due time before the engine opens. A test then
 * scripts the background conditions and the search answer, moves the clock forwards and reads back
 * the schedule, the live status and the history. The tests at the end do without the fixture and
 * call the schedule state functions on engines of their own.
 */
#include "engine/scheduled_run.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/schedule_state.h"
#include "json/record.h"

namespace quillet::engine {
namespace {

using test_support::EngineHarness;
using test_support::kStartTime;

// The due time lies after the harness start time because set_time can only move forwards: a test
// needs room for a check at kDue - 10.
constexpr std::uint64_t kDue = kStartTime + 1'000;

// An hour idle, on AC power, unmetered, online and not busy: the run goes ahead under these
// conditions, so a test changes only the field it is about.
windows_services::BackgroundConditions all_clear() {
  return windows_services::BackgroundConditions{
      .idle_seconds = 3'600, .on_battery = false, .metered = false, .network_available = true, .busy = false};
}

// Builds blank offers and a source list in which the first `checked` entries succeed and the rest
// fail. search_of(12, 5, 7) gives 12 offers, s0 to s4 as "checked", and s5 and s6 as "error".
model::UpdateSearch search_of(std::size_t offers, std::size_t checked, std::size_t sources) {
  model::UpdateSearch search;
  search.updates.resize(offers);
  for (std::size_t at = 0; at < sources; ++at) {
    search.sources.push_back(
        model::SourceStatus{.id = "s" + std::to_string(at), .status = at < checked ? "checked" : "error"});
  }
  return search;
}

// Answers from its public fields and counts the calls, so a test can tell a check that ended at
// the due rule (no condition read) from one that went on to the gates or the search.
class ScriptedContext final : public ScheduledRunContext {
 public:
  Result<windows_services::BackgroundConditions> read_conditions() override {
    ++condition_reads;
    return conditions;
  }
  Result<model::UpdateSearch> search_all_sources(Engine& engine) override {
    ++searches;
    // The hook runs inside the search, the one moment when the running mark and the shown
    // operation can be observed; both are gone once the run returns.
    if (during_search) during_search(engine);
    return search;
  }

  Result<windows_services::BackgroundConditions> conditions = all_clear();
  Result<model::UpdateSearch> search = search_of(12, 5, 7);
  std::function<void(Engine&)> during_search{};
  int condition_reads = 0;
  int searches = 0;
};

class ScheduledRunTest : public ::testing::Test {
 protected:
  ScheduledRunTest() {
    model::Schedule schedule;
    EXPECT_TRUE(model::apply_preferences(schedule, model::Preferences{.enabled = true, .idle_minutes = 0}, 0, false));
    // Set after the preferences are applied, so that the due time is kDue whatever
    // apply_preferences worked out.
    schedule.next_due = kDue;
    harness_.write(model::kScheduleFile, json::write(schedule));
    engine_ = harness_.open_ok();
  }

  void set_time(std::uint64_t now) {
    const std::uint64_t current = harness_.clock.now_unix_seconds();
    // The times are unsigned, so a step backwards would wrap to a huge advance. ASSERT_GE needs a
    // function that returns void, which check_at is not.
    ASSERT_GE(now, current);
    harness_.clock.advance(std::chrono::seconds(now - current));
  }
  Result<bool> check_at(std::uint64_t now) {
    set_time(now);
    return run_scheduled_scan(*engine_, context_, guard_);
  }

  // This helper and live() dereference the result unchecked, so they suit only tests whose
  // schedule can be read.
  model::Schedule stored() { return *model::read_schedule_file(harness_.read(model::kScheduleFile)); }
  model::Schedule live() { return *read_schedule_state(*engine_); }
  model::EngineStatus status() {
    model::EngineStatus copy;
    test_support::with_state(*engine_, [&](EngineState& state) { copy = state.live_status; });
    return copy;
  }
  std::vector<model::HistoryEntry> history() {
    std::vector<model::HistoryEntry> copy;
    test_support::with_state(*engine_, [&](EngineState& state) { copy = state.history; });
    return copy;
  }

  // Members are destroyed in reverse order, so the fixture gives up its engine before the harness
  // that holds the engine's files and clock goes away.
  EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
  ScriptedContext context_;
  base::Gate guard_;
};

TEST_F(ScheduledRunTest, ADueCheckRunsOnceAndRecordsItsReceipt) {
  // Ten seconds early, the check ends at the due rule, before it asks for the conditions.
  ASSERT_EQ(check_at(kDue - 10), false);
  EXPECT_EQ(context_.condition_reads, 0);

  context_.during_search = [&](Engine&) {
    EXPECT_TRUE(live().running);
    // The running mark must reach the file before the search starts, not just the schedule in
    // memory.
    EXPECT_EQ(json::read<model::Schedule>(harness_.read(model::kScheduleFile))->status, "running");
    const model::EngineStatus shown = status();
    ASSERT_TRUE(shown.operation);
    EXPECT_EQ(shown.operation->kind, "search");
    EXPECT_EQ(shown.operation->label, "Running the scheduled source check");
    EXPECT_TRUE(shown.operation->can_cancel);
  };
  // True means that a search was attempted, not that it succeeded: the failed runs further down
  // answer true as well, while a deferral answers false.
  ASSERT_EQ(check_at(kDue), true);
  EXPECT_EQ(context_.searches, 1);

  const model::Schedule after = stored();
  EXPECT_EQ(after, live());
  EXPECT_EQ(after.status, "completed");
  EXPECT_EQ(after.message, "Scan complete: 12 offers from 5/7 checked sources. Open Scan to review your choices.");
  ASSERT_TRUE(after.last_scan);
  EXPECT_EQ(after.last_scan->id.size(), 36u);
  EXPECT_EQ(after.last_scan->checked_at, kDue);
  EXPECT_EQ(after.last_scan->sources_checked, 5u);
  EXPECT_EQ(after.last_scan->source_count, 7u);
  EXPECT_EQ(after.last_attempt, kDue);
  // The fixture's preferences name no interval, and the default is one day of 86,400 seconds,
  // counted here from the check. At kDue + 86,399 nothing is due yet.
  EXPECT_EQ(after.next_due, kDue + 86'400);
  EXPECT_FALSE(after.running);
  EXPECT_FALSE(status().operation);

  // The next check finds nothing due until a full interval has passed.
  ASSERT_EQ(check_at(kDue + 86'399), false);
  EXPECT_EQ(context_.searches, 1);
}

TEST_F(ScheduledRunTest, UnmetGatesDeferTheRunByFiveMinutes) {
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases{
      {"user operation",
       [&] {
         test_support::with_state(*engine_, [](EngineState& state) {
           state.live_status.operation = model::OperationProgress{.kind = "search", .label = "Update search"};
         });
       },
       std::string(kBusyDeferralText)},
      {"restart requested",
       [&] {
         test_support::with_state(*engine_, [](EngineState& state) { state.live_status.restart_requested = true; });
       },
       std::string(kBusyDeferralText)},
      {"open review",
       [&] {
         // The review is still open when this case runs at kDue + 600, the third step of 300
         // seconds.
         test_support::with_state(*engine_, [&](EngineState& state) { state.plans["p"].expires_at = kDue + 100'000; });
       },
       std::string(kOpenDriverReviewText)},
      {"context unreadable", [&] { context_.conditions = fail("The Windows query timed out."); },
       std::string(kContextUncheckedPrefix) + "The Windows query timed out."},
      {"on battery",
       [&] {
         windows_services::BackgroundConditions battery = all_clear();
         battery.on_battery = true;
         context_.conditions = battery;
       },
       "Waiting for AC power, or a successful power-status check."},
  };
  std::uint64_t now = kDue;
  for (const Case& c : cases) {
    // The cases share one engine, so the block left by the previous case is cleared first;
    // otherwise it could answer in place of the one under test.
    test_support::with_state(*engine_, [](EngineState& state) {
      state.live_status = {};
      state.plans.clear();
    });
    context_.conditions = all_clear();
    c.arrange();
    auto checked = check_at(now);
    ASSERT_TRUE(checked) << c.label << ": " << checked.error().text;
    ASSERT_FALSE(*checked) << c.label;
    const model::Schedule after = stored();
    EXPECT_EQ(after.status, "deferred") << c.label;
    EXPECT_EQ(after.message, c.message) << c.label;
    EXPECT_EQ(after.retry_after, now + 300) << c.label;
    // Checks before the retry time end at the due rule.
    const int reads = context_.condition_reads;
    ASSERT_EQ(check_at(now + 299), false);
    EXPECT_EQ(context_.condition_reads, reads) << c.label;
    // The clock already stands at now + 299, so the next case starts exactly at the retry time and
    // shows that a check is let through again at 300 seconds.
    now += 300;
  }
  EXPECT_EQ(context_.searches, 0);
}

TEST_F(ScheduledRunTest, AReviewExpiringAtTheCheckNoLongerBlocksIt) {
  // The expiry equals the time of the check, which pins the boundary: a review blocks only while
  // its expiry lies later than now.
  test_support::with_state(*engine_, [](EngineState& state) { state.plans["p"].expires_at = kDue; });
  ASSERT_EQ(check_at(kDue), true);
  EXPECT_EQ(stored().status, "completed");
}

TEST_F(ScheduledRunTest, FailedRunsRetryAfterAnHourAndKeepTheLastReceipt) {
  struct Case {
    Result<model::UpdateSearch> search;
    std::string failure;
  };
  // The second search succeeds as a call and even brings 3 offers, but 0 of its 4 sources were
  // checked, so the run counts as failed.
  const std::vector<Case> cases{
      {fail("Catalog search failed."), "Catalog search failed."},
      {search_of(3, 0, 4), std::string(model::kNoSourceCheckedText)},
  };
  std::uint64_t now = kDue;
  for (const Case& c : cases) {
    context_.search = c.search;
    ASSERT_EQ(check_at(now), true) << c.failure;
    const model::Schedule after = stored();
    EXPECT_EQ(after.status, "failed");
    EXPECT_EQ(after.message, c.failure);
    EXPECT_EQ(after.retry_after, now + 3'600);
    // Only a completed run moves the due time. After a failure the retry time alone holds the
    // schedule back, so next_due is still kDue in the second case, an hour later.
    EXPECT_EQ(after.next_due, kDue);
    EXPECT_FALSE(after.last_scan);
    EXPECT_FALSE(after.running);
    const model::EngineStatus shown = status();
    EXPECT_FALSE(shown.operation);
    EXPECT_EQ(shown.last_error, c.failure);
    ASSERT_FALSE(history().empty());
    // The second round expects its own failure text at the front, so the newest entry has to come
    // first.
    EXPECT_EQ(history().front().title, "Running the scheduled source check");
    EXPECT_EQ(history().front().outcome, "failed");
    EXPECT_EQ(history().front().detail, c.failure);
    ASSERT_EQ(check_at(now + 3'599), false);
    now += 3'600;
  }
}

TEST_F(ScheduledRunTest, EveryEarlyEndClearsTheOperationItShowed) {
  // The slot taken between the gate and the run: refused before anything is shown or recorded.
  {
    // The block limits how long the slot is held; it must be free again before the review part
    // below, which has to get past it.
    auto slot = engine_->try_take_operation_gate();
    ASSERT_TRUE(slot);
    auto refused = check_at(kDue);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, kOperationRunningText);
  }
  // A refused run is an error and not a deferral: the schedule keeps its state, so the same due
  // time can be tried again.
  EXPECT_EQ(stored().status, "waiting");
  EXPECT_TRUE(history().empty());

  // A review opened while the run was starting defers it from under the slot.
  context_.conditions = all_clear();
  context_.during_search = nullptr;
  struct OpensReview final : ScheduledRunContext {
    explicit OpensReview(EngineHarness& harness, Engine& engine) : harness(harness), engine(engine) {}
    Result<windows_services::BackgroundConditions> read_conditions() override {
      // The conditions are read after the first look at the open reviews, so a plan added here is
      // caught only by the second look. It expires 60 seconds later and is therefore still open
      // then.
      test_support::with_state(
          engine, [&](EngineState& state) { state.plans["late"].expires_at = harness.clock.now_unix_seconds() + 60; });
      return all_clear();
    }
    Result<model::UpdateSearch> search_all_sources(Engine&) override { return fail("not reached"); }
    EngineHarness& harness;
    Engine& engine;
  } opens_review(harness_, *engine_);
  set_time(kDue);
  ASSERT_EQ(run_scheduled_scan(*engine_, opens_review, guard_), false);
  EXPECT_EQ(stored().status, "deferred");
  EXPECT_EQ(stored().message, kOpenReviewText);
  EXPECT_FALSE(status().operation);
  EXPECT_FALSE(status().last_error);

  // A held guard ends the check at once.
  const auto held = guard_.try_take();
  const int reads = context_.condition_reads;
  ASSERT_EQ(check_at(kDue + 10'000), false);
  EXPECT_EQ(context_.condition_reads, reads);
}

TEST_F(ScheduledRunTest, AFailedSaveIsTheAnswerAndTheChangeStaysInMemory) {
  std::filesystem::remove(harness_.file(model::kScheduleFile));
  // A directory that is not empty stands where the file belongs, so the save cannot replace it.
  // The unreadable conditions then lead to a deferral, which has to be saved.
  std::filesystem::create_directories(harness_.file(model::kScheduleFile) / "blocked");
  context_.conditions = fail("x");
  auto refused = check_at(kDue);
  ASSERT_FALSE(refused);
  EXPECT_EQ(live().status, "deferred");
}

TEST(ScheduleState, AnUnusableScheduleAnswersItsText) {
  EngineHarness harness;
  harness.write(model::kScheduleFile, "{");
  auto engine = harness.open_ok();
  ScriptedContext context;
  base::Gate guard;
  auto refused = run_scheduled_scan(*engine, context, guard);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, model::kScheduleUnreadableText);
  auto deferral = record_schedule_deferral(*engine, "r");
  ASSERT_FALSE(deferral);
  EXPECT_EQ(deferral.error().text, model::kScheduleUnreadableText);
  // An unreadable file is left byte for byte as it was; neither call may write a new schedule over
  // it.
  EXPECT_EQ(harness.read(model::kScheduleFile), "{");
}

TEST(ScheduleState, StoredMessagesStayWithinTheBytesTheReaderAccepts) {
  EngineHarness harness;
  auto engine = harness.open_ok();
  std::string wide;
  // This character takes four bytes in UTF-8, so the text has 2,000 characters but 8,000 bytes.
  // The stored message keeps 2,000 bytes, which is 500 whole characters; a bound counted in
  // characters would let all 8,000 through.
  for (int i = 0; i < 2'000; ++i) wide += "\xF0\x9F\x93\xA1";
  ASSERT_TRUE(record_schedule_deferral(*engine, wide));
  engine.reset();
  // The file written must open again: a message over the byte bound would pause scheduling for good.
  auto reopened = harness.open_ok();
  auto schedule = read_schedule_state(*reopened);
  ASSERT_TRUE(schedule) << schedule.error().text;
  EXPECT_EQ(schedule->message.size(), 2'000u);
  EXPECT_EQ(schedule->status, "deferred");
}

TEST(ScheduleState, AUserScanMovesOnlyAnEnabledIdleSchedule) {
  struct Case {
    model::Preferences preferences;
    bool running;
    std::optional<std::uint64_t> next_due;
  };
  const std::vector<Case> cases{
      {{.enabled = true, .interval_days = 3}, false, kStartTime + 3 * 86'400},
      {{.enabled = true, .interval_days = 3}, true, 5},
      {{.enabled = false}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EngineHarness harness;
    model::Schedule schedule;
    ASSERT_TRUE(model::apply_preferences(schedule, c.preferences, 0, false));
    // A due time of 5 is far from anything a scan at kStartTime would produce, so an untouched
    // schedule is easy to recognise.
    if (c.preferences.enabled) schedule.next_due = 5;
    harness.write(model::kScheduleFile, json::write(schedule));
    auto engine = harness.open_ok();
    if (c.running) {
      // The mark is set in memory after the engine has opened, and the lock ends with this block,
      // before the call below needs the same state.
      auto state = lock_schedule_state(*engine);
      (**state)->running = true;
    }
    ASSERT_TRUE(advance_schedule_after_scan(*engine, kStartTime));
    EXPECT_EQ(read_schedule_state(*engine)->next_due, c.next_due);
  }
}

}  // namespace
}  // namespace quillet::engine
