/*
 * Runs collect_device_inventory against a simulated machine root and checks how raw machine facts
 * turn into model values. Each test prepares the machine through the fixture's root_ first,
 * because facts, devices and faults must be in place before the collecting call. The cases cover
 * fallbacks for empty or absent values, the largest device count the model allows, and failures
 * that must reach the caller as an error. A null argument collects without a stop flag, while a
 * pointer to a flag that is already true ends the scan.
 */
#include "windows_services/device_inventory.h"

#include <gtest/gtest.h>

#include "windows_services/machine_fixture.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {
namespace {

class DeviceInventoryTest : public test::MachineFixture {};

platform::DeviceNode node(std::string id, std::string name, std::string device_class) {
  platform::DeviceNode device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.device_class = std::move(device_class);
  return device;
}

TEST_F(DeviceInventoryTest, ReadsTheMachinesDevicesBehindByteOrderMarks) {
  auto facts = root_.read_machine();
  ASSERT_TRUE(facts);
  // An architecture of 5 has to come back as "unknown". Only the board's product is set, so its
  // manufacturer must stay empty.
  facts->processor_architecture = 5;
  facts->baseboard_product = "B650";
  ASSERT_TRUE(root_.write_machine(*facts));

  platform::DeviceTree tree;
  // The two nameless nodes get different fallbacks: this one reads back as "Windows device tree"
  // with class "Other", the next as "Unknown device".
  tree.devices.push_back(node("HTREE\\ROOT\\0", "", ""));
  tree.devices.push_back(node("ACPI\\PNP0A08\\0", "", "System"));
  platform::DeviceNode gpu = node("PCI\\VEN_10DE&DEV_2684\\4&1", "NVIDIA GeForce", "Display");
  // The empty second id must be dropped, so the list reads back with one entry.
  gpu.hardware_ids = {"PCI\\VEN_10DE&DEV_2684", ""};
  gpu.compatible_ids = {"PCI\\CC_0300"};
  gpu.present = false;
  gpu.problem_code = 22;
  gpu.driver = platform::DriverNode{"32.0.15.6094", "2024-08-14", "NVIDIA", "oem12.inf", true};
  tree.devices.push_back(gpu);
  ASSERT_TRUE(root_.write_devices(tree));
  platform::PowerShellFault marks;
  marks.byte_order_marks = 1;
  set_fault("device_inventory", marks);

  auto inventory = collect_device_inventory(nullptr);
  ASSERT_TRUE(inventory) << inventory.error().text;
  EXPECT_EQ(inventory->machine.manufacturer, "Velmora");
  EXPECT_EQ(inventory->machine.architecture, "unknown");
  EXPECT_EQ(inventory->machine.baseboard_product, "B650");
  EXPECT_EQ(inventory->machine.baseboard_manufacturer, std::nullopt);
  EXPECT_EQ(inventory->machine.build, 22631u);
  ASSERT_EQ(inventory->devices.size(), 3u);

  const model::Device& tree_root = inventory->devices[0];
  EXPECT_EQ(tree_root.name, "Windows device tree");
  EXPECT_EQ(tree_root.device_class, "Other");
  EXPECT_TRUE(tree_root.present);
  EXPECT_EQ(tree_root.driver_version, std::nullopt);
  EXPECT_EQ(tree_root.driver_date, std::nullopt);
  EXPECT_EQ(tree_root.provider, std::nullopt);
  EXPECT_EQ(tree_root.inf, std::nullopt);
  EXPECT_EQ(tree_root.is_signed, std::nullopt);
  EXPECT_EQ(inventory->devices[1].name, "Unknown device");

  const model::Device& display = inventory->devices[2];
  EXPECT_EQ(display.hardware_ids, std::vector<std::string>{"PCI\\VEN_10DE&DEV_2684"});
  EXPECT_EQ(display.compatible_ids, std::vector<std::string>{"PCI\\CC_0300"});
  EXPECT_FALSE(display.present);
  EXPECT_EQ(display.problem_code, 22u);
  EXPECT_EQ(display.driver_version, "32.0.15.6094");
  EXPECT_EQ(display.driver_date, "2024-08-14");
  EXPECT_EQ(display.is_signed, true);
}

TEST_F(DeviceInventoryTest, ReadsAMachineOfTheInventoryBound) {
  // The script's own pass over every device must fit the bound's output and time; one device
  // more is the reader's refusal, which the inventory reader's tests cover without a machine.
  platform::DeviceTree tree;
  // Every entry shares one id, so the count also shows that equal ids are neither merged nor
  // refused.
  tree.devices.assign(model::kMaxInventoryDevices, node("ROOT\\SYSTEM\\0000", "System device", "System"));
  ASSERT_TRUE(root_.write_devices(tree));
  auto inventory = collect_device_inventory(nullptr);
  ASSERT_TRUE(inventory) << inventory.error().text;
  EXPECT_EQ(inventory->devices.size(), model::kMaxInventoryDevices);
}

TEST_F(DeviceInventoryTest, PassesRunnerFailuresOnUnchanged) {
  // The flag is true before the call, so the stop text is the expected answer whatever the machine
  // holds.
  const std::atomic<bool> stopped{true};
  auto inventory = collect_device_inventory(&stopped);
  ASSERT_FALSE(inventory);
  EXPECT_EQ(inventory.error().text, kScanStoppedText);

  platform::PowerShellFault truncated;
  truncated.flood_bytes = 10;
  set_fault("device_inventory", truncated);
  inventory = collect_device_inventory(nullptr);
  ASSERT_FALSE(inventory);
  // Only the prefix is pinned; the reason that follows it can change without breaking this test.
  EXPECT_TRUE(inventory.error().text.starts_with("Invalid inventory response: ")) << inventory.error().text;
}

}  // namespace
}  // namespace quillet::windows_services
