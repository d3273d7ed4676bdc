/*
 * Checks how a background run is held back, from raw observations to the text shown. One part
 * reads the machine's state and turns it into optional conditions, where an empty value means
 * unknown; the network-cost JSON and the notification state have their own tests.
 * background_wait_reason() then weighs the conditions against the preferences and returns a text,
 * or nothing when the run may start. An unknown condition holds the run back just as a bad one
 * does, unless the preferences waive it.
 */
#include "windows_services/background_conditions.h"

#include <gtest/gtest.h>

#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

constexpr std::string_view kNetworkText =
    "Waiting for a confirmed network connection. You can still start a manual scan.";
constexpr std::string_view kMeteredText = "Waiting for an unmetered connection, or a successful connection-cost check.";
constexpr std::string_view kPowerText = "Waiting for AC power, or a successful power-status check.";
constexpr std::string_view kIdleText = "Waiting until this PC has been idle for the selected duration.";
constexpr std::string_view kBusyText = "Waiting for fullscreen or presentation activity to end.";

// The arguments are two bools to allow something, then one to pause, so "strict" is false, false,
// true. Zero idle minutes turns the idle requirement off.
model::Preferences waiting_on(std::uint8_t idle_minutes, bool allow_on_battery, bool allow_metered,
                              bool pause_fullscreen) {
  model::Preferences preferences;
  preferences.idle_minutes = idle_minutes;
  preferences.allow_on_battery = allow_on_battery;
  preferences.allow_metered = allow_metered;
  preferences.pause_fullscreen = pause_fullscreen;
  return preferences;
}

// Most cases change one condition of a ready machine, so the reason can come only from that
// change. The network case sets everything wrong to show that the network is reported first; no
// preference here waives it.
TEST(BackgroundWaitReason, ReportsTheFirstConditionThatHoldsTheRunBack) {
  // Filled by position: idle seconds come first and network availability fourth. 300 seconds is
  // exactly the five minutes that "strict" asks for.
  const BackgroundConditions ready{300, false, false, true, false};
  const model::Preferences strict = waiting_on(5, false, false, true);
  struct Case {
    const char* name;
    model::Preferences preferences;
    BackgroundConditions conditions;
    std::optional<std::string_view> reason;
  };
  // A plain function pointer, not a generic lambda: GCC 12 crashes at -O2 instantiating one per case.
  auto with = [&](void (*change)(BackgroundConditions&)) {
    // Works on a copy, so one case's change can't leak into the next.
    BackgroundConditions changed = ready;
    change(changed);
    return changed;
  };
  // The idle limit is inclusive: 5 minutes is 300 seconds, so 300 passes and 299 waits. A waived
  // condition is accepted even when its value is unknown, as the cost, battery, idle and busy
  // cases show.
  const Case cases[] = {
      {"ready", strict, ready, std::nullopt},
      {"no network, everything else wrong too", strict, BackgroundConditions{std::nullopt, true, true, false, true},
       kNetworkText},
      {"unknown network", waiting_on(0, true, true, false),
       with([](BackgroundConditions& c) { c.network_available.reset(); }), kNetworkText},
      {"unknown cost", strict, with([](BackgroundConditions& c) { c.metered.reset(); }), kMeteredText},
      {"unknown cost allowed", waiting_on(5, false, true, true),
       with([](BackgroundConditions& c) { c.metered.reset(); }), std::nullopt},
      {"battery", strict, with([](BackgroundConditions& c) { c.on_battery = true; }), kPowerText},
      {"battery allowed", waiting_on(5, true, false, true), with([](BackgroundConditions& c) { c.on_battery.reset(); }),
       std::nullopt},
      {"idle exactly enough", strict, with([](BackgroundConditions& c) { c.idle_seconds = 300; }), std::nullopt},
      {"idle one second short", strict, with([](BackgroundConditions& c) { c.idle_seconds = 299; }), kIdleText},
      {"idle unknown", strict, with([](BackgroundConditions& c) { c.idle_seconds.reset(); }), kIdleText},
      {"idle not required", waiting_on(0, false, false, true),
       with([](BackgroundConditions& c) { c.idle_seconds.reset(); }), std::nullopt},
      {"busy unknown", strict, with([](BackgroundConditions& c) { c.busy.reset(); }), kBusyText},
      {"busy unknown, no pause", waiting_on(5, false, false, false),
       with([](BackgroundConditions& c) { c.busy.reset(); }), std::nullopt},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(background_wait_reason(each.preferences, each.conditions), each.reason) << each.name;
  }
}

// State 7 and a missing state both give no answer rather than false, so a run that pauses for
// fullscreen activity waits on them.
TEST(NotificationStateBusy, MapsWindowsStates) {
  const std::pair<std::optional<std::uint32_t>, std::optional<bool>> cases[] = {
      {1, false}, {2, true}, {3, true},         {4, true},
      {5, false}, {6, true}, {7, std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [state, busy] : cases) {
    EXPECT_EQ(notification_state_busy(state), busy) << state.value_or(0);
  }
}

// A byte order mark and trailing space are accepted, and a missing or null member leaves its value
// unknown. The array form goes by position, with the metered flag first.
TEST(ReadNetworkObservation, AcceptsTheObjectOrArrayFormOnly) {
  EXPECT_EQ(read_network_observation("\xEF\xBB\xBF{\"metered\":null,\"networkAvailable\":true} ")->network_available,
            true);
  EXPECT_EQ(read_network_observation("[false,true]")->metered, false);
  EXPECT_EQ(read_network_observation("{}")->metered, std::nullopt);
  // In turn: an extra member, a repeated member, a number in place of a bool, and text after the
  // object. A repeated member is refused instead of letting one of its values win.
  for (std::string_view bad : {R"({"metered":true,"networkAvailable":true,"extra":1})",
                               R"({"metered":true,"metered":false})", R"({"metered":1})", R"({"metered":true} x)"}) {
    auto read = read_network_observation(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().text, "Windows returned an invalid network-cost observation");
  }
}

class BackgroundConditionsTest : public test::MachineFixture {};

// Roaming makes even an unrestricted connection metered. Without a profile the cost is unknown,
// but the network is known to be unavailable. A profile with only local connectivity counts as
// unavailable too, while its cost is still reported.
TEST_F(BackgroundConditionsTest, ReadsTheMachinesContext) {
  struct Case {
    const char* name;
    platform::NetworkState state;
    std::optional<bool> metered;
    std::optional<bool> available;
  };
  const Case cases[] = {
      {"no profile", {.has_profile = false}, std::nullopt, false},
      {"roaming unrestricted", {.has_profile = true, .cost_type = 1, .roaming = true}, true, true},
      {"unrestricted", {.has_profile = true, .cost_type = 1}, false, true},
      {"unknown cost", {.has_profile = true, .cost_type = 0}, std::nullopt, true},
      {"fixed, local only", {.has_profile = true, .cost_type = 2, .connectivity_level = 2}, true, false},
  };
  for (const Case& each : cases) {
    platform::NetworkState state = each.state;
    // The same for each case, so power, idle time and busy state must be read correctly whatever
    // the network says, even without a profile. Line status 0 must read as on battery, and
    // notification state 3 as busy.
    state.ac_line_status = 0;
    state.idle_seconds = 42;
    state.notification_state = 3;
    ASSERT_TRUE(root_.write_network(state));
    auto conditions = read_background_conditions();
    ASSERT_TRUE(conditions) << each.name << ": " << conditions.error().text;
    EXPECT_EQ(conditions->metered, each.metered) << each.name;
    EXPECT_EQ(conditions->network_available, each.available) << each.name;
    EXPECT_EQ(conditions->on_battery, true);
    EXPECT_EQ(conditions->idle_seconds, 42u);
    EXPECT_EQ(conditions->busy, true);
  }
}

}  // namespace
}  // namespace quillet::windows_services
