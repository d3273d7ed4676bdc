/*
 * Checks the changes to the ignored devices and excluded updates, the refusals that must leave
 * file and revision alone, and the read that still answers during an operation. The fixture puts a
 * device, an offer and an open plan straight into the engine state, without a scan. Accepted
 * changes are then followed through their effects: the returned settings, the settings file, the
 * status revision and the dropped plans.
 */
#include "engine/settings_operations.h"

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"

namespace quillet::engine {
namespace {

using test_support::EngineHarness;
using test_support::with_state;

const std::string kDevice = "PCI\\VEN_1234&DEV_5678\\1";
const std::string kUpdate = "wu:3b1f9a52-7c4d-4e8a-9f10-2a6b5c7d8e9f:1";

class SettingsTest : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so the tests can use engine_
  // without checking it.
  void SetUp() override {
    engine_ = harness_.open_ok();
    ASSERT_TRUE(engine_);
    with_state(*engine_, [](EngineState& state) {
      state.live_status.inventory = model::Inventory{.devices = {{.id = kDevice, .name = "Display"}}};
      state.live_status.search = model::UpdateSearch{.updates = {{.id = kUpdate,
                                                                  .title = "Display driver",
                                                                  .provider = "Maker",
                                                                  .version = " 31.0.1.2 ",
                                                                  .device_ids = {kDevice},
                                                                  .source = "windows-update"}}};
      state.plans["plan"] = model::UpdatePlan{};
    });
  }
  std::uint64_t revision() {
    std::uint64_t value = 0;
    with_state(*engine_, [&](EngineState& state) { value = state.live_status.status_revision; });
    return value;
  }

  EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(SettingsTest, IgnoringAgainRewritesTheFileAdvancesTheRevisionAndDropsPlans) {
  ASSERT_TRUE(set_device_ignored(*engine_, kDevice, true).has_value());
  // With the file gone, only a real write by the second call can bring it back, although the list
  // of ignored devices does not change.
  std::filesystem::remove(harness_.file("settings.json"));
  // The first change already dropped the fixture's plan, so a new one is needed to see the second
  // change drop it too.
  with_state(*engine_, [](EngineState& state) { state.plans["plan"] = model::UpdatePlan{}; });
  auto again = set_device_ignored(*engine_, kDevice, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->ignored_devices, std::vector<std::string>{kDevice});
  EXPECT_EQ(harness_.read("settings.json"), json::write(*again));
  // One step for each of the two calls: repeating a setting still advances the revision.
  EXPECT_EQ(revision(), 2u);
  with_state(*engine_, [](EngineState& state) { EXPECT_TRUE(state.plans.empty()); });
}

TEST_F(SettingsTest, UnignoringNeedsNoInventory) {
  ASSERT_TRUE(set_device_ignored(*engine_, kDevice, true).has_value());
  // A device that is no longer listed must still be removable from the ignored ones, so only
  // ignoring looks it up in the inventory.
  with_state(*engine_, [](EngineState& state) { state.live_status.inventory.reset(); });
  auto settings = set_device_ignored(*engine_, kDevice, false);
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(settings->ignored_devices.empty());
}

TEST_F(SettingsTest, RefusalsChangeNothing) {
  ASSERT_TRUE(add_update_exclusion(*engine_, kUpdate).has_value());
  const std::string saved = harness_.read("settings.json");
  const std::uint64_t before = revision();
  // A key that really exists is cut to 63 characters or made one longer, so the malformed length
  // is what sets these requests apart from a valid removal.
  const std::string key = snapshot_settings(*engine_)->ignored_updates.front().key;
  // The long device id is sent with `false`, because un-ignoring skips the inventory lookup: only
  // its length of 2,049 can refuse it.
  const struct {
    const char* name;
    std::function<Result<model::Settings>()> call;
    std::string_view text;
  } cases[] = {
      {"unknown device", [&] { return set_device_ignored(*engine_, "PCI\\OTHER", true); }, kSelectDeviceText},
      {"long device", [&] { return set_device_ignored(*engine_, std::string(2'049, 'a'), false); }, kSelectDeviceText},
      {"unknown update", [&] { return add_update_exclusion(*engine_, "wu:other"); }, kSelectUpdateText},
      {"short key", [&] { return remove_update_exclusion_entry(*engine_, key.substr(0, 63)); }, kSelectExclusionText},
      {"long key", [&] { return remove_update_exclusion_entry(*engine_, key + "0"); }, kSelectExclusionText},
  };
  for (const auto& each : cases) {
    auto answer = each.call();
    // Stops before error() is read from an answer that holds settings.
    ASSERT_FALSE(answer.has_value()) << each.name;
    EXPECT_EQ(answer.error().text, each.text) << each.name;
  }
  EXPECT_EQ(harness_.read("settings.json"), saved);
  EXPECT_EQ(revision(), before);
}

TEST_F(SettingsTest, ExcludingAnUpdateTwiceKeepsOneAndRemovalTakesItAway) {
  ASSERT_TRUE(add_update_exclusion(*engine_, kUpdate).has_value());
  auto twice = add_update_exclusion(*engine_, kUpdate);
  ASSERT_TRUE(twice.has_value());
  ASSERT_EQ(twice->ignored_updates.size(), 1u);
  // The repeat is recognised as the same update, and the entry carries the trimmed version.
  EXPECT_EQ(twice->ignored_updates.front().version, "31.0.1.2");
  auto removed = remove_update_exclusion_entry(*engine_, twice->ignored_updates.front().key);
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->ignored_updates.empty());
}

TEST_F(SettingsTest, TheDeviceLimitRefusesThe4097thDevice) {
  with_state(*engine_, [](EngineState& state) {
    state.settings.ignored_devices.assign(4'096, "x");
    // The list is filled in memory with the distinct names D0 to D4095, none of them kDevice, so
    // the call would add entry 4,097 and not repeat an existing one.
    for (std::size_t n = 0; n < 4'096; ++n) state.settings.ignored_devices[n] = "D" + std::to_string(n);
  });
  auto refused = set_device_ignored(*engine_, kDevice, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, model::kPreferenceLimitText);
  // Nothing in this test saved settings before, so a file here could only come from the refused
  // change.
  EXPECT_FALSE(std::filesystem::exists(harness_.file("settings.json")));
}

TEST_F(SettingsTest, ChangesWaitForARunningOperationWhileReadingStillAnswers) {
  // The gate must stay held to the end of the test. Un-ignoring an unlisted device is otherwise
  // allowed, so the refusal comes from the gate alone.
  auto hold = engine_->try_take_operation_gate();
  auto refused = set_device_ignored(*engine_, kDevice, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kSettingsBusyText);
  EXPECT_TRUE(snapshot_settings(*engine_).has_value());
}

}  // namespace
}  // namespace quillet::engine
