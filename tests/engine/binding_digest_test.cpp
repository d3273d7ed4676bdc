/*
 * Checks compute_binding_digest, which turns a plan of driver updates, their devices and the
 * drivers installed on them into a 64-character digest. One test shows what the digest must ignore
 * and what must change it; the other lists malformed plans and the exact sentence each is refused
 * with. Both start from the same small valid plan and alter a fresh copy for each case, so cases
 * cannot affect one another.
 */
#include "engine/binding_digest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::engine {
namespace {

constexpr std::string_view kBoundAudioUpdate = "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:200";
constexpr std::string_view kBoundNetworkUpdate = "wu:9a1c6b7e-2d44-4c0b-8f3e-5b7a0c9d1e22:0";

// Gives each device one matching driver snapshot, which a valid plan needs. The loop reads devices
// before it is moved into the update, so the move has to stay last.
model::LifecycleUpdate bound_update(std::string_view id, std::vector<std::string> devices) {
  model::LifecycleUpdate update;
  update.id = std::string(id);
  for (const std::string& device : devices) {
    update.before_state.push_back(model::DriverState{device, "oem5.inf", "6.0.9000.1", "Realtek", 0});
  }
  update.device_ids = std::move(devices);
  return update;
}

// The cases below index into this shape: plan[0] has two devices and two snapshots, plan[1] has
// one of each.
std::vector<model::LifecycleUpdate> bound_plan() {
  return {bound_update(kBoundAudioUpdate, {"HDAUDIO\\FUNC_01&VEN_10EC\\1", "HDAUDIO\\FUNC_01&VEN_10EC\\2"}),
          bound_update(kBoundNetworkUpdate, {"PCI\\VEN_8086&DEV_15F3\\3"})};
}

TEST(BindingDigestTest, BindsTheDevicesAndDriversNotTheOrderOrLetterCaseTheyArriveIn) {
  auto digest = compute_binding_digest(bound_plan());
  ASSERT_TRUE(digest) << digest.error().text;
  EXPECT_EQ(digest->size(), 64U);

  std::vector<model::LifecycleUpdate> reordered = bound_plan();
  std::swap(reordered[0], reordered[1]);
  // After the swap, index 1 is the audio update. Its snapshots are now in the opposite order to
  // its device ids, so they must be paired by identity, not by position.
  std::swap(reordered[1].before_state[0], reordered[1].before_state[1]);
  reordered[1].id = "WU:3F2504E0-4F89-41D3-9A0C-0305E82C3301:200";
  // The snapshot for this device keeps its upper-case id, so pairing the two must ignore letter
  // case as well.
  reordered[1].device_ids[0] = "hdaudio\\func_01&ven_10ec\\1";
  EXPECT_EQ(compute_binding_digest(reordered), digest);

  using Change = void (*)(std::vector<model::LifecycleUpdate>&);
  // Each change touches a single field and keeps the plan valid. The lambdas capture nothing,
  // which is what lets them convert to the plain function pointer type.
  const std::vector<std::pair<std::string, Change>> changes{
      {"installed INF", [](auto& plan) { plan[0].before_state[1].inf = "oem6.inf"; }},
      {"installed version", [](auto& plan) { plan[1].before_state[0].version = "12.19.1.38"; }},
      {"provider gone", [](auto& plan) { plan[1].before_state[0].provider.reset(); }},
      {"provider empty", [](auto& plan) { plan[1].before_state[0].provider = ""; }},
      {"problem code", [](auto& plan) { plan[0].before_state[0].problem_code = 28; }},
      {"revision", [](auto& plan) { plan[1].id = "wu:9a1c6b7e-2d44-4c0b-8f3e-5b7a0c9d1e22:1"; }},
  };
  for (const auto& [label, change] : changes) {
    std::vector<model::LifecycleUpdate> changed = bound_plan();
    change(changed);
    auto other = compute_binding_digest(changed);
    // The altered plan must still be accepted; otherwise the comparison below would have no second
    // digest to look at.
    ASSERT_TRUE(other) << label << ": " << other.error().text;
    EXPECT_NE(*other, *digest) << label;
  }
}

TEST(BindingDigestTest, RefusesAPlanItCannotBindWithTheScriptsOwnSentences) {
  using Change = void (*)(std::vector<model::LifecycleUpdate>&);
  // Several of these plans break more than one rule, so the expected sentence also fixes the order
  // of the checks. The 21 updates repeat an id but are refused for their count, and the 201 equal
  // devices likewise. A device id with a tab no longer matches its snapshot, yet the identity is
  // reported first. The foreign snapshot names a device that belongs to the other update, so
  // matching is done within one update and not across the plan.
  const std::vector<std::pair<Change, std::string>> cases{
      {[](auto& plan) { plan.clear(); }, "The device-binding plan has an invalid update count."},
      {[](auto& plan) { plan.resize(21, plan[1]); }, "The device-binding plan has an invalid update count."},
      {[](auto& plan) { plan[1].id = "WU:3F2504E0-4F89-41D3-9A0C-0305E82C3301:200"; },
       "The device-binding plan has an invalid or duplicate update identity."},
      {[](auto& plan) { plan[1].id = "wu:9a1c6b7e-2d44-4c0b-8f3e-5b7a0c9d1e22:01"; },
       "The device-binding plan has an invalid or duplicate update identity."},
      {[](auto& plan) { plan[1].id = "msft:9a1c6b7e-2d44-4c0b-8f3e-5b7a0c9d1e22:1"; },
       "The device-binding plan has an invalid or duplicate update identity."},
      {[](auto& plan) { plan[1].device_ids.clear(); }, "The device-binding plan has an invalid device count."},
      {[](auto& plan) { plan[1].device_ids.assign(201, "X"); }, "The device-binding plan has an invalid device count."},
      {[](auto& plan) { plan[1].device_ids[0] = "PCI\\VEN_8086\t"; },
       "The device-binding plan contains an unsupported device identity."},
      {[](auto& plan) { plan[1].device_ids[0] = std::string(2'049, 'A'); },
       "The device-binding plan contains an unsupported device identity."},
      {[](auto& plan) { plan[0].device_ids[1] = "hdaudio\\func_01&ven_10ec\\1"; },
       "The device-binding plan repeats a device identity."},
      {[](auto& plan) { plan[0].before_state.pop_back(); },
       "The device-binding plan lacks a complete installed-driver snapshot."},
      {[](auto& plan) { plan[0].before_state[1].device_id = plan[0].before_state[0].device_id; },
       "The device-binding plan repeats or omits an installed-driver identity."},
      {[](auto& plan) { plan[0].before_state[1].device_id = "PCI\\VEN_8086&DEV_15F3\\3"; },
       "The device-binding plan repeats or omits an installed-driver identity."},
      {[](auto& plan) { plan[1].before_state[0].provider = std::string(2'049, 'p'); },
       "An installed-driver identity exceeds its size limit."},
  };
  for (const auto& [change, text] : cases) {
    std::vector<model::LifecycleUpdate> plan = bound_plan();
    change(plan);
    auto digest = compute_binding_digest(plan);
    ASSERT_FALSE(digest) << text;
    // Compares the whole sentence, so rewording a message or moving one check ahead of another can
    // fail a case here.
    EXPECT_EQ(digest.error().text, text);
  }
}

}  // namespace
}  // namespace quillet::engine
