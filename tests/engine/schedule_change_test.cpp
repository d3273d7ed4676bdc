/*
 * Checks that changing the scan schedule keeps three things in step: the saved schedule file, the
 * engine's schedule state and the Windows task. A schedule file is written before the engine
 * opens, a scripted task then answers the calls, and the test compares the calls made with the
 * file and state left behind. When a change fails, the task must be put back to its previous
 * setting and the file and state must stay as they were. Inspection only reports what the task
 * says and saves nothing.
 */
#include "engine/schedule_change.h"

#include <gtest/gtest.h>

#include <deque>

#include "engine/engine_harness.h"
#include "json/record.h"
#include "json/writer.h"

namespace quillet::engine {
namespace {

using test_support::EngineHarness;
using test_support::kStartTime;

// Answers each task call from a queue and records it as "<mode> <enabled>".
class ScriptedTask final : public windows_services::ScheduleTask {
 public:
  Result<bool> configure_schedule_task(std::string_view mode, bool enabled) override {
    calls.push_back(std::string(mode) + (enabled ? " on" : " off"));
    return next();
  }
  Result<bool> run_schedule_script() override {
    calls.push_back("inspect");
    return next();
  }
  // Takes the answers in order. An unplanned call gets a failure instead of reading from an empty
  // queue, so it shows up in the test result. The answer is copied before pop_front(), which would
  // otherwise leave a dangling reference.
  Result<bool> next() {
    if (answers.empty()) return fail("unexpected task call");
    Result<bool> answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<Result<bool>> answers{};
  std::vector<std::string> calls{};
};

class ScheduleChangeTest : public ::testing::Test {
 protected:
  // The file has to exist before the engine is opened, so that the engine starts from these
  // preferences. before_ is read only afterwards and holds the text that later checks expect to
  // find unchanged.
  void open_with(const model::Preferences& preferences, bool task_registered) {
    model::Schedule schedule;
    ASSERT_TRUE(model::apply_preferences(schedule, preferences, 0, task_registered));
    harness_.write(model::kScheduleFile, json::write(schedule));
    engine_ = harness_.open_ok();
    before_ = harness_.read(model::kScheduleFile);
  }
  // The saved file is made unwritable: a folder stands where it is renamed to.
  void block_saving() {
    // The file must go first, because a folder cannot be created at a path where a file stands.
    // Call this after open_with, which needs the real file.
    std::filesystem::remove(harness_.file(model::kScheduleFile));
    // The inner folder makes the outer one non-empty, so it cannot be replaced as an empty folder
    // might be.
    std::filesystem::create_directories(harness_.file(model::kScheduleFile) / "blocked");
  }

  EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
  std::string before_;
  ScriptedTask task_;
};

const model::Preferences kOff{};
const model::Preferences kOn{.enabled = true};
const model::Preferences kClosedApp{.enabled = true, .run_when_closed = true};

TEST_F(ScheduleChangeTest, TheTaskFollowsTheClosedAppPreference) {
  struct Case {
    model::Preferences from;
    bool registered;
    model::Preferences to;
    std::vector<std::string> calls;
    bool task_registered;
  };
  // The task is called only when the closed-app preference changes. Going from kClosedApp to kOn
  // or to kOff both switch it off, because neither runs with the app closed.
  const std::vector<Case> cases{
      // Scheduled scans without the closed-app check touch no task.
      {kOff, false, kOn, {}, false},
      {kOn, false, kClosedApp, {"configure on"}, true},
      {kClosedApp, true, kOn, {"configure off"}, false},
      {kClosedApp, true, kOff, {"configure off"}, false},
  };
  for (const Case& c : cases) {
    // Each case needs its own harness, since the starting schedule has to be on disk before its
    // engine opens.
    EngineHarness harness;
    model::Schedule schedule;
    ASSERT_TRUE(model::apply_preferences(schedule, c.from, 0, c.registered));
    harness.write(model::kScheduleFile, json::write(schedule));
    auto engine = harness.open_ok();
    ScriptedTask task;
    // The answer is the registration state the task reports after the call: true confirms
    // switching on, false confirms switching off. In the first case no call is made and the answer
    // stays unused.
    task.answers = {c.task_registered};
    auto changed = configure_scan_schedule(*engine, c.to, task);
    ASSERT_TRUE(changed) << changed.error().text;
    EXPECT_EQ(task.calls, c.calls);
    EXPECT_EQ(changed->task_registered, c.task_registered);
    EXPECT_EQ(changed->preferences, c.to);
    // The returned schedule, the saved file and the engine's state must all agree, or a restart
    // would bring back different settings.
    EXPECT_EQ(*model::read_schedule_file(harness.read(model::kScheduleFile)), *changed);
    EXPECT_EQ(*read_schedule_state(*engine), *changed);
  }
}

TEST_F(ScheduleChangeTest, AFailedChangePutsThePreviousTaskStateBack) {
  struct Case {
    std::string label;
    model::Preferences from;
    bool registered;
    bool block;
    std::deque<Result<bool>> answers;
    std::vector<std::string> calls;
    std::string error;
  };
  const std::string write_error_start = "The new schedule was not accepted. The previous task setting was restored. ";
  // A successful answer that does not match the request counts as a failure. For "not confirmed",
  // "configure on" answers false, so "configure off" follows, and its false confirms the rollback.
  // In the last case the rollback is "configure on", so the same false means that the task was not
  // restored and the longer text is used.
  const std::vector<Case> cases{
      {"not confirmed",
       kOn,
       false,
       false,
       {false, false},
       {"configure on", "configure off"},
       write_error_start + "Windows did not confirm the scheduled-task change."},
      {"refused",
       kOn,
       false,
       false,
       {fail("Invalid app path"), false},
       {"configure on", "configure off"},
       write_error_start + "Invalid app path"},
      {"rollback failed",
       kOn,
       false,
       false,
       {fail("first"), fail("second")},
       {"configure on", "configure off"},
       "The new schedule was not accepted and the previous Windows task setting could not be restored. Inspect the "
       "schedule and save it again. Change error: first. Task restoration error: second"},
      {"rollback not confirmed",
       kClosedApp,
       true,
       false,
       {fail("first"), false},
       {"configure off", "configure on"},
       "The new schedule was not accepted and the previous Windows task setting could not be restored. Inspect the "
       "schedule and save it again. Change error: first. Task restoration error: Windows did not confirm the "
       "scheduled-task change."},
  };
  for (const Case& c : cases) {
    EngineHarness harness;
    model::Schedule schedule;
    ASSERT_TRUE(model::apply_preferences(schedule, c.from, 0, c.registered));
    harness.write(model::kScheduleFile, json::write(schedule));
    const std::string before = harness.read(model::kScheduleFile);
    auto engine = harness.open_ok();
    ScriptedTask task;
    task.answers = c.answers;
    // Picks a target that always flips the closed-app preference, so every case reaches the task.
    auto refused = configure_scan_schedule(*engine, c.from == kOn ? kClosedApp : kOn, task);
    ASSERT_FALSE(refused) << c.label;
    EXPECT_EQ(refused.error().text, c.error) << c.label;
    EXPECT_EQ(task.calls, c.calls) << c.label;
    EXPECT_EQ(harness.read(model::kScheduleFile), before) << c.label;
    // The state is written out as JSON and compared with the original text, so any changed field
    // would show, not only the preferences.
    EXPECT_EQ(json::write(*read_schedule_state(*engine)), before) << c.label;
  }
}

TEST_F(ScheduleChangeTest, AWriteFailureAfterRegisteringRemovesTheTaskAgain) {
  open_with(kOn, false);
  block_saving();
  // The true confirms the registration, then saving fails, and the false confirms that the task
  // was removed again. The order is task first, file second, which is why a failed save needs a
  // rollback.
  task_.answers = {true, false};
  auto refused = configure_scan_schedule(*engine_, kClosedApp, task_);
  ASSERT_FALSE(refused);
  // The writer's own text follows the restored prefix.
  EXPECT_TRUE(refused.error().text.starts_with(std::string(kPreviousTaskRestoredPrefix) + "Is a directory"))
      << refused.error().text;
  EXPECT_EQ(task_.calls, (std::vector<std::string>{"configure on", "configure off"}));
  EXPECT_EQ(read_schedule_state(*engine_)->preferences, kOn);
}

TEST_F(ScheduleChangeTest, ChangesAreRefusedWhileSomethingElseRuns) {
  open_with(kOn, false);
  // Running with the app closed while scans are disabled is an unsupported combination, refused
  // before anything is touched.
  auto unsupported = configure_scan_schedule(*engine_, {.enabled = false, .run_when_closed = true}, task_);
  EXPECT_EQ(unsupported.error().text, model::kUnsupportedScheduleText);
  {
    // The gate is held until the closing brace. It must be free again before the next step, which
    // expects a different refusal text.
    auto slot = engine_->try_take_operation_gate();
    EXPECT_EQ(configure_scan_schedule(*engine_, kClosedApp, task_).error().text, kOperationBusyText);
  }
  {
    // The lock is released at the brace but the running flag stays set, so the next refusal comes
    // from the flag and not from a held lock or gate.
    auto state = lock_schedule_state(*engine_);
    (**state)->running = true;
  }
  EXPECT_EQ(configure_scan_schedule(*engine_, kClosedApp, task_).error().text, kScheduledScanRunningText);
  // None of the three refusals may reach the task, since a call made before refusing would need a
  // rollback.
  EXPECT_TRUE(task_.calls.empty());
  EXPECT_EQ(harness_.read(model::kScheduleFile), before_);
}

TEST_F(ScheduleChangeTest, InspectionShowsAMissingTaskWithoutStoringAnything) {
  open_with(kClosedApp, true);
  // The two answers are what the task reports in turn: first missing, then registered. The
  // schedule expects a task both times, so only the first inspection shows the missing-task
  // message.
  task_.answers = {false, true};
  auto missing = inspect_scan_schedule(*engine_, task_);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->task_registered);
  EXPECT_EQ(missing->message, model::kMissingTaskMessage);
  auto present = inspect_scan_schedule(*engine_, task_);
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->task_registered);
  EXPECT_EQ(present->message, model::kWaitingMessage);
  EXPECT_EQ(harness_.read(model::kScheduleFile), before_);
}

}  // namespace
}  // namespace quillet::engine
