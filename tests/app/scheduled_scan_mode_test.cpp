/*
 * Runs the scheduled scan mode against scripted services and checks when it scans, when it does
 * nothing and when it refuses. The fixture writes a schedule file into a temporary app folder, and
 * services() wires the mode to callbacks that log each step in calls and can be told to fail. A
 * test therefore sets the fixture's fields first, then calls run_scheduled_scan_mode(services()),
 * then reads the log, the context's counters and the schedule file. The log shows how far a run
 * got, and the counters show whether it went on to the conditions and the search.
 */
#include "app/scheduled_scan_mode.h"

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "json/record.h"
#include "support/temp_folder.h"

namespace quillet::app {
namespace {

using engine::test_support::kStartTime;

// Answers with conditions that should not hold a scan back (3,600 idle seconds, mains power, an
// unmetered network, not busy), so whether a scan runs depends on the saved schedule. The two
// counters tell a run that stopped early from one that searched.
class CountingContext final : public engine::ScheduledRunContext {
 public:
  Result<windows_services::BackgroundConditions> read_conditions() override {
    ++reads;
    return windows_services::BackgroundConditions{
        .idle_seconds = 3'600, .on_battery = false, .metered = false, .network_available = true, .busy = false};
  }
  Result<model::UpdateSearch> search_all_sources(engine::Engine&) override {
    ++searches;
    // No updates but one checked source: this is enough for the run to be stored as completed.
    return model::UpdateSearch{.updates = {}, .sources = {model::SourceStatus{.status = "checked"}}};
  }
  int reads = 0;
  int searches = 0;
};

class ScheduledModeTest : public ::testing::Test {
 protected:
  std::filesystem::path app_dir() const { return folder_.path() / "Local" / "Velmora.Test"; }

  // Writes a schedule that is due at once. The ASSERT inside leaves only this helper when it
  // fails, so the calling test carries on after the recorded failure.
  void save_schedule(bool run_when_closed) {
    model::Schedule schedule;
    ASSERT_TRUE(model::apply_preferences(
        schedule, {.enabled = true, .idle_minutes = 0, .run_when_closed = run_when_closed}, 0, run_when_closed));
    // Set after apply_preferences, so this value is the one written whatever that call stored. It
    // equals the time the manual clock starts at, which makes the check due without moving the
    // clock.
    schedule.next_due = kStartTime;
    std::filesystem::create_directories(app_dir());
    test::write_file(app_dir() / model::kScheduleFile, json::write(schedule));
  }

  // The callbacks capture the fixture and read its fields when they are called, and they log their
  // name before they answer, so a step that refuses still appears in calls.
  ScheduledModeServices services() {
    using windows_services::CheckHold;
    return ScheduledModeServices{
        .checks = {.executable = [this]() -> Result<std::filesystem::path> {
                     calls.push_back("executable");
                     return std::filesystem::path("/Program Files/Quillet Driver/quillet-driver.exe");
                   },
                   .check_protected_installation = [this](const std::filesystem::path&) -> Result<CheckHold> {
                     calls.push_back("installation");
                     if (installation_refusal) return fail(std::string(*installation_refusal));
                     return CheckHold();
                   },
                   .verify_publisher = [this](const std::filesystem::path&) -> Result<CheckHold> {
                     calls.push_back("publisher");
                     if (publisher_refusal) return fail(std::string(*publisher_refusal));
                     return CheckHold();
                   }},
        .local_app_data = [this]() -> Result<std::filesystem::path> {
          calls.push_back("app data");
          return app_data;
        },
        .identifier = identifier,
        .clock = clock,
        .uuids = uuids,
        .probe = probe,
        .run_context = context};
  }

  test::TempFolder folder_;
  // A Result, so that a case can put a failure or an odd path in its place. It is built from
  // folder_ and must stay declared after it.
  Result<std::filesystem::path> app_data = folder_.path() / "Local";
  std::string identifier = "Velmora.Test";
  std::optional<std::string> installation_refusal{};
  std::optional<std::string> publisher_refusal{};
  // Grows over successive runs until a test clears it.
  std::vector<std::string> calls{};
  base::ManualClock clock{kStartTime};
  engine::test_support::CountingUuids uuids;
  engine::test_support::ScriptedProbe probe;
  CountingContext context;
};

TEST_F(ScheduledModeTest, RunsOneDueCheckOnlyWhenClosedAppChecksAreAllowed) {
  // With closed-app checks off the run still succeeds, but it must stop before reading the
  // conditions and leave the file byte for byte as it was.
  save_schedule(false);
  const std::string before = test::read_file(app_dir() / model::kScheduleFile);
  ASSERT_TRUE(run_scheduled_scan_mode(services()));
  EXPECT_EQ(context.reads, 0);
  EXPECT_EQ(test::read_file(app_dir() / model::kScheduleFile), before);

  save_schedule(true);
  ASSERT_TRUE(run_scheduled_scan_mode(services()));
  EXPECT_EQ(context.searches, 1);
  EXPECT_EQ(model::read_schedule_file(test::read_file(app_dir() / model::kScheduleFile))->status, "completed");
  // Two runs of four steps give eight entries: the run that had nothing to do passed the same
  // installation and publisher checks as the one that searched.
  EXPECT_EQ(calls, (std::vector<std::string>{"executable", "installation", "publisher", "app data", "executable",
                                             "installation", "publisher", "app data"}));
}

TEST_F(ScheduledModeTest, RefusalsEndTheModeWithTheirText) {
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string error;
    std::vector<std::string> calls;
  };
  // The cases follow the order of the steps, so the expected calls end at the step that refuses.
  // Bad folders and identifiers are refused after all four calls. The long folder is a slash plus
  // kMaxKnownFolderUnits letters, one unit over that constant.
  const std::vector<Case> cases{
      {"outside Program Files",
       [&] { installation_refusal = "The executable is not installed."; },
       std::string(windows_services::kProtectedInstallationPrefix) + "The executable is not installed.",
       {"executable", "installation"}},
      {"unsigned",
       [&] { publisher_refusal = "The file does not have a trusted Authenticode signature."; },
       "The file does not have a trusted Authenticode signature.",
       {"executable", "installation", "publisher"}},
      {"no known folder",
       [&] { app_data = fail("none"); },
       std::string(kAppDataUnavailableText),
       {"executable", "installation", "publisher", "app data"}},
      {"empty known folder",
       [&] { app_data = std::filesystem::path(); },
       std::string(kAppDataUnavailableText),
       {"executable", "installation", "publisher", "app data"}},
      {"long known folder",
       [&] { app_data = std::filesystem::path("/" + std::string(kMaxKnownFolderUnits, 'a')); },
       std::string(kAppDataTooLongText),
       {"executable", "installation", "publisher", "app data"}},
      {"known folder not text",
       [&] { app_data = std::filesystem::path("/bad\xFF"); },
       std::string(kAppDataInvalidText),
       {"executable", "installation", "publisher", "app data"}},
      {"identifier with _",
       [&] { identifier = "Velmora_Test"; },
       std::string(kInvalidIdentityText),
       {"executable", "installation", "publisher", "app data"}},
      {"identifier with /",
       [&] { identifier = "Velmora/Test"; },
       std::string(kInvalidIdentityText),
       {"executable", "installation", "publisher", "app data"}},
  };
  // A case changes one field and leaves it changed, so all of them go back to good values first.
  // Otherwise a later case could fail for an earlier one's reason.
  for (const Case& c : cases) {
    app_data = folder_.path() / "Local";
    identifier = "Velmora.Test";
    installation_refusal.reset();
    publisher_refusal.reset();
    calls.clear();
    c.arrange();
    auto refused = run_scheduled_scan_mode(services());
    ASSERT_FALSE(refused) << c.label;
    EXPECT_EQ(refused.error().text, c.error) << c.label;
    EXPECT_EQ(calls, c.calls) << c.label;
  }
  // No refused run may leave the app folder behind. This test never calls save_schedule, so only
  // the mode itself could have created it.
  EXPECT_FALSE(std::filesystem::exists(app_dir()));
}

TEST_F(ScheduledModeTest, AnOpenDesktopApplicationRefusesTheRunWithoutTouchingTheSchedule) {
  save_schedule(true);
  const std::string before = test::read_file(app_dir() / model::kScheduleFile);
  // Held in a local until the test ends, so the state is still open while the scheduled run tries
  // to start.
  auto desktop = engine::load_engine_state(app_dir(), clock, uuids, probe);
  ASSERT_TRUE(desktop);
  auto refused = run_scheduled_scan_mode(services());
  ASSERT_FALSE(refused);
  // Within one process the lock answers its general refusal; both begin alike.
  EXPECT_TRUE(refused.error().text.starts_with("Quillet Driver is already open")) << refused.error().text;
  // The refusal has to come before the conditions are read, even though this schedule is due and
  // allowed.
  EXPECT_EQ(context.reads, 0);
  EXPECT_EQ(test::read_file(app_dir() / model::kScheduleFile), before);
}

}  // namespace
}  // namespace quillet::app
