/*
 * Covers the scheduled scan task, from reading the script's one-boolean answer to registering,
 * inspecting, migrating and removing the task. The script runs over the machine root's Task
 * Scheduler, whose contents live in scheduled-tasks.json, so tests plant a task by writing that
 * file and judge results by reading it. Installation and publisher checks are replaced by lambdas
 * that note when they are called. The boolean in an answer says whether the task is now in place;
 * a refusal comes back as an error.
 */
#include "windows_services/schedule_task.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "json/writer.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

TEST(ScheduleTaskAnswer, OnlyTheOneBooleanIsAReceipt) {
  struct Case {
    std::string output;
    std::optional<bool> enabled;
  };
  // Repeated byte-order marks, a trailing line break and a one-element array are tolerated. A
  // number in place of the boolean, a second member, text after the object and empty output are
  // each refused with the same sentence.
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
  // The task name ends in this user identifier, and task_name() reads it back from the machine
  // facts, so it has to be stored before a test looks up or plants a task.
  ScheduleScriptTest() {
    auto facts = root_.read_machine();
    facts->user_sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
    EXPECT_TRUE(root_.write_machine(*facts));
  }

  std::filesystem::path program() const {
    return root_.folder() / "drive_c" / "Program Files" / "Quillet Driver" / "quillet-driver.exe";
  }
  // The lambdas keep a reference to the caller's vector, which must therefore outlive the returned
  // object. The optional refusal is copied into its lambda, so a temporary string is fine there.
  ScriptScheduleTask task(std::vector<std::string>& checks, std::optional<std::string> publisher_refusal = {}) {
    return ScriptScheduleTask(InstallationChecks{
        .executable = [this] { return Result<std::filesystem::path>(program()); },
        .check_protected_installation = [&checks](const std::filesystem::path&) -> Result<CheckHold> {
          checks.push_back("installation");
          return CheckHold();
        },
        .verify_publisher = [&checks, publisher_refusal](const std::filesystem::path&) -> Result<CheckHold> {
          // Noted before the refusal is returned, so the list shows that the check ran even when
          // it fails.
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
    // Without a "/" the folder stays empty. For "/a/b.exe" it is "/a", while "Harnel\harnel.exe"
    // has only a backslash and gives an empty working directory.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string quoted_path;
    // The path goes through JSON quoting because the legacy one contains a backslash. Description,
    // folder and interval are inserted as they are and must not need escaping.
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

// The description by which a task is recognised as this application's own. Registration stores it,
// and planted tasks reuse it to pass as such.
constexpr std::string_view kMarker =
    "Harnel v1: read-only scheduled source check. Never downloads, installs or restarts.";

TEST_F(ScheduleScriptTest, RegistersInspectsAndRemovesTheTask) {
  std::vector<std::string> checks;
  ScriptScheduleTask scheduled = task(checks);
  auto registered = scheduled.configure_schedule_task("configure", true);
  ASSERT_TRUE(registered) << registered.error().text;
  EXPECT_TRUE(*registered);
  // The order counts as well: the installation is checked before the publisher.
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
  // Success and the value mean different things here: the call succeeds, and the false inside it
  // reports that no task is registered any more.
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
  // The refusal comes before PowerShell is started, so there can be no half-made task to clean up.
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
  // Each row departs in one respect: a foreign description, another program's path, or a repeat
  // interval of 5 minutes instead of the registered 30.
  const std::vector<Case> cases{
      {"Someone else's task", program().string(), "PT30M"},
      {std::string(kMarker), "/elsewhere/other.exe", "PT30M"},
      {std::string(kMarker), program().string(), "PT5M"},
  };
  for (const Case& c : cases) {
    plant_task(c.description, c.path, c.interval);
    // A full copy of the file before inspection. Comparing it afterwards shows that reporting a
    // foreign or edited task changes nothing in it.
    const std::string planted = tasks_file();
    auto inspected = scheduled.run_schedule_script();
    ASSERT_FALSE(inspected) << c.description << c.path << c.interval;
    EXPECT_TRUE(inspected.error().text.starts_with("Windows query failed: Windows could not complete this query"))
        << inspected.error().text;
    EXPECT_EQ(tasks_file(), planted);
  }
  // Registration replaces an edited task of this application.
  auto replaced = scheduled.configure_schedule_task("configure", true);
  // The task replaced here is the one the loop planted last, with this application's marker and
  // program but the PT5M interval. Replacement is thus shown for an edited task, not for one with
  // a foreign description.
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_TRUE(*scheduled.run_schedule_script());
}

TEST_F(ScheduleScriptTest, ALegacyTaskInspectsAsMissingAndMigratesToThisExecutable) {
  // .NET names no Program Files folder off Windows, so the script's legacy path is the bare relative part.
  plant_task(kMarker, "Harnel\\harnel.exe", "PT30M");
  std::vector<std::string> checks;
  ScriptScheduleTask scheduled = task(checks);
  // The legacy path is answered with a plain false, unlike the edited tasks above, which are
  // errors. A caller can therefore treat it as not registered yet.
  EXPECT_FALSE(*scheduled.run_schedule_script());
  auto migrated = scheduled.configure_schedule_task("migrate", true);
  ASSERT_TRUE(migrated) << migrated.error().text;
  EXPECT_TRUE(*migrated);
  // The new path is searched for as plain text, which works because it has no characters that the
  // stored JSON would escape.
  EXPECT_NE(tasks_file().find(program().string()), std::string::npos);
  EXPECT_TRUE(*scheduled.run_schedule_script());
}

}  // namespace
}  // namespace quillet::windows_services
