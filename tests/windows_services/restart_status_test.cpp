/*
 * Checks how a Windows Update restart is observed, judged and requested. Observation runs a script
 * over the machine root's restart flags and stamps the answer with the given clock. The freshness
 * check is a plain function of a status and the current time, so it is tested without a machine.
 * The request depends on the shutdown privilege in the machine facts and leaves a line in a file,
 * which the tests read instead of restarting anything.
 */
#include "windows_services/restart_status.h"

#include <gtest/gtest.h>

#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

class RestartStatusTest : public test::MachineFixture {};

TEST_F(RestartStatusTest, BuildsTheStatusFromTheObservation) {
  struct Case {
    platform::RestartState state;
    model::RestartState expected_state;
    std::string_view message;
  };
  // Either of the first two flags makes a restart required. The third, a busy installer, replaces
  // the message but leaves the state alone: the last row is still Required although it shows the
  // busy text.
  const Case cases[] = {
      {{false, false, false}, model::RestartState::NotRequired, kNoRestartMessage},
      {{true, false, false}, model::RestartState::Required, kRestartRequiredMessage},
      {{false, true, false}, model::RestartState::Required, kRestartRequiredMessage},
      {{false, false, true}, model::RestartState::NotRequired, kInstallerBusyMessage},
      {{true, false, true}, model::RestartState::Required, kInstallerBusyMessage},
  };
  base::ManualClock clock(1'700'000'000);
  for (const Case& each : cases) {
    ASSERT_TRUE(root_.write_restart(each.state));
    auto status = observe_windows_update_restart(clock);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->state, each.expected_state);
    EXPECT_EQ(status->message, each.message);
    EXPECT_EQ(status->checked_at, 1'700'000'000u);
    EXPECT_EQ(status->scope, model::RestartScope::WindowsUpdate);
    EXPECT_TRUE(status->operation_ids.empty());
    EXPECT_EQ(status->installer_busy, each.state.installer_busy);
  }
}

TEST_F(RestartStatusTest, RefusesAnAnswerThatIsNotAnObservation) {
  // The flood makes the script answer with four bytes of filler. The run itself succeeds, so the
  // refusal has to come from reading the answer.
  platform::PowerShellFault flood;
  flood.flood_bytes = 4;
  set_fault("restart_status", flood);
  base::ManualClock clock(1);
  auto status = observe_windows_update_restart(clock);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "Windows returned an invalid restart observation.");
}

TEST(RequireFreshRestartRequirement, AcceptsOnlyAFreshIdleRequirement) {
  constexpr std::uint64_t kNow = 10'000;
  struct Case {
    const char* name;
    model::RestartState state;
    std::optional<bool> busy;
    std::uint64_t checked_at;
    bool accepted;
  };
  // With kNow at 10,000, a check at 9,941 is accepted, one at 9,940 is already too old, and one at
  // 10,001 is refused as lying in the future. An unknown busy state counts against the request
  // just as a busy one does.
  const Case cases[] = {
      {"59 seconds old", model::RestartState::Required, false, kNow - 59, true},
      {"checked now", model::RestartState::Required, false, kNow, true},
      {"60 seconds old", model::RestartState::Required, false, kNow - 60, false},
      {"dated after now", model::RestartState::Required, false, kNow + 1, false},
      {"busy", model::RestartState::Required, true, kNow, false},
      {"busy unknown", model::RestartState::Required, std::nullopt, kNow, false},
      {"not required", model::RestartState::NotRequired, false, kNow, false},
      {"unknown", model::RestartState::Unknown, std::nullopt, kNow, false},
  };
  for (const Case& each : cases) {
    // Begins as an unchecked observation that carries only the time; state and busy flag are then
    // set from the row.
    RestartStatus status = unchecked_restart_observation("", each.checked_at);
    status.state = each.state;
    status.installer_busy = each.busy;
    auto verdict = require_fresh_restart_requirement(status, kNow);
    EXPECT_EQ(verdict.has_value(), each.accepted) << each.name;
    if (!verdict) {
      EXPECT_EQ(verdict.error().text,
                "A current Windows Update restart requirement and an idle update installer must be confirmed "
                "before requesting restart.");
    }
  }
}

TEST_F(RestartStatusTest, RecordsTheRequestOnlyWithTheShutdownPrivilege) {
  auto facts = root_.read_machine();
  ASSERT_TRUE(facts);
  facts->shutdown_privilege = false;
  ASSERT_TRUE(root_.write_machine(*facts));
  auto refused = request_windows_restart();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "Your current Windows token cannot request restart (Windows 1300). Use Windows restart controls; no "
            "elevation or policy change was attempted.");
  EXPECT_FALSE(std::filesystem::exists(root_.file(platform::kRestartRequestsFile)));

  // Only the privilege changes between the two requests, so it alone explains the different
  // outcome.
  facts->shutdown_privilege = true;
  ASSERT_TRUE(root_.write_machine(*facts));
  // The reason is 0x80040001: the planned flag 0x80000000, major reason application 0x00040000 and
  // minor reason maintenance 0x00000001, which add up to 2147745793.
  ASSERT_TRUE(request_windows_restart());
  // EWX_REBOOT alone, never forced; planned application maintenance.
  EXPECT_EQ(test::read_file(root_.file(platform::kRestartRequestsFile)), "{\"flags\":2,\"reason\":2147745793}\n");
}

}  // namespace
}  // namespace quillet::windows_services
