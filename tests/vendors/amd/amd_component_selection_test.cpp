/*
 * Checks how select_confirmed_amd_components resolves chosen ids against candidate updates:
 * exactly one qualifying candidate must exist for an id, and the result follows the order of the
 * selection, not of the candidates.
 */
#include "vendors/amd/amd_component_selection.h"

#include <gtest/gtest.h>

namespace quillet::vendors::amd {
namespace {

model::Update update(std::string id) {
  model::Update u;
  u.id = std::move(id);
  u.title = u.id;
  u.can_download = true;
  return u;
}

TEST(SelectConfirmedAmdComponents, ExactlyOneQualifyingCandidate) {
  const auto component = [](std::string id) {
    auto u = update(std::move(id));
    u.source = "amd-chipset-official";
    u.device_ids = {"ACPI\\AMDI0030"};
    return u;
  };
  // These three share the id "psp" with the good candidate but each breaks one condition: no
  // device ids, can_install set, or another source.
  auto no_devices = component("psp");
  no_devices.device_ids.clear();
  auto installable = component("psp");
  installable.can_install = true;
  auto other_source = component("psp");
  other_source.source = "amd-graphics-official";
  std::vector<model::Update> candidates{no_devices, installable, other_source, component("psp"), component("gpio2")};
  const std::vector<std::string> selection{"gpio2", "psp"};
  const auto selected = select_confirmed_amd_components(selection, candidates);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->at(0).id, "gpio2");
  EXPECT_EQ(selected->at(1), candidates[3]);
  // A second qualifying "psp" makes the id ambiguous, so the whole selection fails.
  candidates.push_back(component("psp"));
  EXPECT_EQ(select_confirmed_amd_components(selection, candidates).error().text, kAmdComponentNotConfirmedText);
  const std::vector<std::string> unknown{"smbus"};
  EXPECT_FALSE(select_confirmed_amd_components(unknown, candidates));
}

}  // namespace
}  // namespace quillet::vendors::amd
