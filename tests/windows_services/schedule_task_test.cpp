#include "windows_services/schedule_task.h"

#include <gtest/gtest.h>

#include <deque>

#include "engine/engine_harness.h"
#include "json/record.h"
#include "json/writer.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

using engine::test_support::EngineHarness;
using engine::test_support::kStartTime;

// Answers each task call from a queue and records it as "<mode> <enabled>".
class ScriptedTask final : public ScheduleTask {
 public:
  Result<bool> configure_schedule_task(std::string_view mode, bool enabled) override {
    calls.push_back(std::string(mode) + (enabled ? " on" : " off"));
    return next();
  }
  Result<bool> run_schedule_script() override {
    calls.push_back("inspect");
    return next();
  }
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
  void open_with(const model::Preferences& preferences, bool task_registered) {
    model::Schedule schedule;
    ASSERT_TRUE(model::apply_preferences(schedule, preferences, 0, task_registered));
    harness_.write(model::kScheduleFile, json::write(schedule));
    engine_ = harness_.open_ok();
    before_ = harness_.read(model::kScheduleFile);
  }
  // The saved file is made unwritable: a folder stands where it is renamed to.
  void block_saving() {
    std::filesystem::remove(harness_.file(model::kScheduleFile));
    std::filesystem::create_directories(harness_.file(model::kScheduleFile) / "blocked");
  }

  EngineHarness harness_;
  std::shared_ptr<engine::Engine> engine_;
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
  const std::vector<Case> cases{
      // Scheduled scans without the closed-app check touch no task.
      {kOff, false, kOn, {}, false},
      {kOn, false, kClosedApp, {"configure on"}, true},
      {kClosedApp, true, kOn, {"configure off"}, false},
      {kClosedApp, true, kOff, {"configure off"}, false},
  };
  for (const Case& c : cases) {
    EngineHarness harness;
    model::Schedule schedule;
    ASSERT_TRUE(model::apply_preferences(schedule, c.from, 0, c.registered));
    harness.write(model::kScheduleFile, json::write(schedule));
    auto engine = harness.open_ok();
    ScriptedTask task;
    task.answers = {c.task_registered};
    auto changed = configure_scan_schedule(*engine, c.to, task);
    ASSERT_TRUE(changed) << changed.error().text;
    EXPECT_EQ(task.calls, c.calls);
    EXPECT_EQ(changed->task_registered, c.task_registered);
    EXPECT_EQ(changed->preferences, c.to);
    EXPECT_EQ(*model::read_schedule_file(harness.read(model::kScheduleFile)), *changed);
    EXPECT_EQ(*engine::read_schedule_state(*engine), *changed);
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
    auto refused = configure_scan_schedule(*engine, c.from == kOn ? kClosedApp : kOn, task);
    ASSERT_FALSE(refused) << c.label;
    EXPECT_EQ(refused.error().text, c.error) << c.label;
    EXPECT_EQ(task.calls, c.calls) << c.label;
    EXPECT_EQ(harness.read(model::kScheduleFile), before) << c.label;
    EXPECT_EQ(json::write(*engine::read_schedule_state(*engine)), before) << c.label;
  }
}

TEST_F(ScheduleChangeTest, AWriteFailureAfterRegisteringRemovesTheTaskAgain) {
  open_with(kOn, false);
  block_saving();
  task_.answers = {true, false};
  auto refused = configure_scan_schedule(*engine_, kClosedApp, task_);
  ASSERT_FALSE(refused);
  // The writer's own text follows the restored prefix.
  EXPECT_TRUE(refused.error().text.starts_with(std::string(kPreviousTaskRestoredPrefix) + "Is a directory"))
      << refused.error().text;
  EXPECT_EQ(task_.calls, (std::vector<std::string>{"configure on", "configure off"}));
  EXPECT_EQ(engine::read_schedule_state(*engine_)->preferences, kOn);
}

TEST_F(ScheduleChangeTest, ChangesAreRefusedWhileSomethingElseRuns) {
  open_with(kOn, false);
  auto unsupported = configure_scan_schedule(*engine_, {.enabled = false, .run_when_closed = true}, task_);
  EXPECT_EQ(unsupported.error().text, model::kUnsupportedScheduleText);
  {
    auto slot = engine_->try_take_operation_gate();
    EXPECT_EQ(configure_scan_schedule(*engine_, kClosedApp, task_).error().text, kOperationBusyText);
  }
  {
    auto state = engine::lock_schedule_state(*engine_);
    (**state)->running = true;
  }
  EXPECT_EQ(configure_scan_schedule(*engine_, kClosedApp, task_).error().text, kScheduledScanRunningText);
  EXPECT_TRUE(task_.calls.empty());
  EXPECT_EQ(harness_.read(model::kScheduleFile), before_);
}

TEST_F(ScheduleChangeTest, InspectionShowsAMissingTaskWithoutStoringAnything) {
  open_with(kClosedApp, true);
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

TEST(ScheduleTaskAnswer, OnlyTheOneBooleanIsAReceipt) {
  struct Case {
    std::string output;
    std::optional<bool> enabled;
  };
  const std::vector<Case> cases{
      {"{\"enabled\":true}", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"enabled\":false}", false},
      {"[true]", true},
      {"{\"enabled\":true}\r\n", true},
      {"{\"enabled\":1}", std::nullopt},
      {"{\"enabled\":true,\"x\":1}", std::nullopt},
      {"{\"enabled\":true}{", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto answer = read_schedule_task_answer(c.output, kInvalidTaskReceiptText);
    if (c.enabled) {
      ASSERT_TRUE(answer) << c.output;
      EXPECT_EQ(*answer, *c.enabled);
    } else {
      ASSERT_FALSE(answer) << c.output;
      EXPECT_EQ(answer.error().text, kInvalidTaskReceiptText);
    }
  }
}

// The script itself, over the machine root's Task Scheduler.
class ScheduleScriptTest : public test::MachineFixture {
 protected:
  ScheduleScriptTest() {
    auto facts = root_.read_machine();
    facts->user_sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
    EXPECT_TRUE(root_.write_machine(*facts));
  }

  std::filesystem::path program() const {
    return root_.folder() / "drive_c" / "Program Files" / "Quillet Driver" / "quillet-driver.exe";
  }
  ScriptScheduleTask task(std::vector<std::string>& checks, std::optional<std::string> publisher_refusal = {}) {
    return ScriptScheduleTask(InstallationChecks{
        .executable = [this] { return Result<std::filesystem::path>(program()); },
        .check_protected_installation = [&checks](const std::filesystem::path&) -> Result<CheckHold> {
          checks.push_back("installation");
          return CheckHold();
        },
        .verify_publisher = [&checks, publisher_refusal](const std::filesystem::path&) -> Result<CheckHold> {
          checks.push_back("publisher");
          if (publisher_refusal) return fail(*publisher_refusal);
          return CheckHold();
        }});
  }
  std::string tasks_file() const { return test::read_file(root_.file("scheduled-tasks.json")); }
  std::string task_name() const { return "Velmora.Harnel.Scan.v1." + root_.read_machine()->user_sid; }

  // A task under the reserved name, as another program or an earlier version left it.
  void plant_task(std::string_view description, const std::string& path, std::string_view interval) {
    // The folder as .NET names it on this platform, where only "/" separates.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string quoted_path;
    json::append_quoted(quoted_path, path);
    test::write_file(root_.file("scheduled-tasks.json"),
                     R"({"tasks":{")" + task_name() + R"(":{"description":")" + std::string(description) +
                         R"(","principal":{"userId":")" + root_.read_machine()->user_sid +
                         R"(","logonType":3,"runLevel":0},"actions":[{"type":0,"path":)" + quoted_path +
                         R"(,"arguments":"--scheduled-scan","workingDirectory":")" + folder +
                         R"("}],"triggers":[{"type":1,"startBoundary":"2026-01-01T00:00:00","enabled":true,)"
                         R"("interval":")" +
                         std::string(interval) +
                         R"(","duration":null}],"settings":{"enabled":true,"startWhenAvailable":true,)"
                         R"("disallowStartIfOnBatteries":false,"stopIfGoingOnBatteries":false,"wakeToRun":false,)"
                         R"("multipleInstances":2,"executionTimeLimit":"PT15M"}}}})");
  }
};

constexpr std::string_view kMarker =
    "Harnel v1: read-only scheduled source check. Never downloads, installs or restarts.";

TEST_F(ScheduleScriptTest, RegistersInspectsAndRemovesTheTask) {
  std::vector<std::string> checks;
  ScriptScheduleTask scheduled = task(checks);
  auto registered = scheduled.configure_schedule_task("configure", true);
  ASSERT_TRUE(registered) << registered.error().text;
  EXPECT_TRUE(*registered);
  EXPECT_EQ(checks, (std::vector<std::string>{"installation", "publisher"}));
  const std::string stored = tasks_file();
  EXPECT_NE(stored.find(task_name()), std::string::npos);
  EXPECT_NE(stored.find("\"PT30M\""), std::string::npos);
  EXPECT_NE(stored.find(std::string(kMarker)), std::string::npos);

  auto inspected = scheduled.run_schedule_script();
  ASSERT_TRUE(inspected) << inspected.error().text;
  EXPECT_TRUE(*inspected);

  // Removal needs neither check.
  checks.clear();
  auto removed = scheduled.configure_schedule_task("configure", false);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(*removed);
  EXPECT_TRUE(checks.empty());
  EXPECT_EQ(tasks_file().find(task_name()), std::string::npos);
  EXPECT_FALSE(*scheduled.run_schedule_script());
}

TEST_F(ScheduleScriptTest, AnUnsignedCopyRegistersNothing) {
  std::vector<std::string> checks;
  auto refused = task(checks, "The file does not have a trusted Authenticode signature.")
                     .configure_schedule_task("configure", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The file does not have a trusted Authenticode signature.");
  EXPECT_TRUE(logged_calls().empty());
}

TEST_F(ScheduleScriptTest, ForeignAndEditedTasksAreReportedAndLeftInPlace) {
  std::vector<std::string> checks;
  ScriptScheduleTask scheduled = task(checks);
  struct Case {
    std::string description;
    std::string path;
    std::string interval;
  };
  const std::vector<Case> cases{
      {"Someone else's task", program().string(), "PT30M"},
      {std::string(kMarker), "/elsewhere/other.exe", "PT30M"},
      {std::string(kMarker), program().string(), "PT5M"},
  };
  for (const Case& c : cases) {
    plant_task(c.description, c.path, c.interval);
    const std::string planted = tasks_file();
    auto inspected = scheduled.run_schedule_script();
    ASSERT_FALSE(inspected) << c.description << c.path << c.interval;
    EXPECT_TRUE(inspected.error().text.starts_with("Windows query failed: Windows could not complete this query"))
        << inspected.error().text;
    EXPECT_EQ(tasks_file(), planted);
  }
  // Registration replaces an edited task of this application.
  auto replaced = scheduled.configure_schedule_task("configure", true);
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_TRUE(*scheduled.run_schedule_script());
}

TEST_F(ScheduleScriptTest, ALegacyTaskInspectsAsMissingAndMigratesToThisExecutable) {
  // .NET names no Program Files folder off Windows, so the script's legacy path is the bare relative part.
  plant_task(kMarker, "Harnel\\harnel.exe", "PT30M");
  std::vector<std::string> checks;
  ScriptScheduleTask scheduled = task(checks);
  EXPECT_FALSE(*scheduled.run_schedule_script());
  auto migrated = scheduled.configure_schedule_task("migrate", true);
  ASSERT_TRUE(migrated) << migrated.error().text;
  EXPECT_TRUE(*migrated);
  EXPECT_NE(tasks_file().find(program().string()), std::string::npos);
  EXPECT_TRUE(*scheduled.run_schedule_script());
}

}  // namespace
}  // namespace quillet::windows_services
