#include "platform/linux/standin/machine_root.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/linux/standin/host_devices.h"
#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

using test::TempFolder;
using test::write_file;

void write_attributes(const std::filesystem::path& folder,
                      std::initializer_list<std::pair<const char*, const char*>> attributes) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, value] : attributes) {
    write_file(folder / name, std::string(value) + "\n");
  }
}

TEST(HostDevices, NamesPciAndUsbDevicesAsWindowsDoes) {
  TempFolder sys;
  write_attributes(sys.path() / "bus/pci/devices/0000:00:1f.3", {{"vendor", "0x8086"},
                                                                 {"device", "0x51c8"},
                                                                 {"subsystem_vendor", "0x1043"},
                                                                 {"subsystem_device", "0x1e63"},
                                                                 {"revision", "0x01"},
                                                                 {"class", "0x040380"}});
  write_attributes(sys.path() / "bus/usb/devices/1-4", {{"idVendor", "046d"},
                                                        {"idProduct", "c52b"},
                                                        {"bcdDevice", "1211"},
                                                        {"bDeviceClass", "00"},
                                                        {"bDeviceSubClass", "00"},
                                                        {"bDeviceProtocol", "00"},
                                                        {"product", "USB Receiver"}});
  write_attributes(sys.path() / "bus/usb/devices/usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}});
  write_attributes(sys.path() / "bus/usb/devices/1-0:1.0", {{"bInterfaceClass", "09"}});
  write_attributes(sys.path() / "class/dmi/id", {{"sys_vendor", "ASUS"}, {"board_name", ""}});

  const DeviceTree tree = read_host_devices(sys.path());
  ASSERT_EQ(tree.devices.size(), 2u);
  const DeviceNode& audio = tree.devices[0];
  EXPECT_EQ(audio.id, "PCI\\VEN_8086&DEV_51C8&SUBSYS_1E631043&REV_01\\3&0&0&0000001F3");
  EXPECT_EQ(audio.hardware_ids,
            (std::vector<std::string>{"PCI\\VEN_8086&DEV_51C8&SUBSYS_1E631043&REV_01",
                                      "PCI\\VEN_8086&DEV_51C8&SUBSYS_1E631043", "PCI\\VEN_8086&DEV_51C8&CC_040380",
                                      "PCI\\VEN_8086&DEV_51C8&CC_0403"}));
  EXPECT_EQ(audio.compatible_ids, (std::vector<std::string>{"PCI\\VEN_8086&DEV_51C8&REV_01", "PCI\\VEN_8086&DEV_51C8",
                                                            "PCI\\VEN_8086&CC_040380", "PCI\\VEN_8086&CC_0403",
                                                            "PCI\\VEN_8086", "PCI\\CC_040380", "PCI\\CC_0403"}));
  EXPECT_EQ(audio.device_class, "MEDIA");
  EXPECT_EQ(audio.problem_code, 28u);
  EXPECT_FALSE(audio.driver);

  const DeviceNode& receiver = tree.devices[1];
  EXPECT_EQ(receiver.hardware_ids,
            (std::vector<std::string>{"USB\\VID_046D&PID_C52B&REV_1211", "USB\\VID_046D&PID_C52B"}));
  EXPECT_EQ(receiver.name, "USB Receiver");

  const MachineFacts facts = read_host_machine(sys.path());
  EXPECT_EQ(facts.manufacturer, "ASUS");
  EXPECT_EQ(facts.model, "");
  EXPECT_EQ(facts.baseboard_product, std::nullopt);
}

TEST(MachineRoot, LaysOutTheMachineAndReadsWhatItWrote) {
  TempFolder folder;
  const std::filesystem::path program = folder.path() / "program";
  write_file(program, "#!/bin/sh\n");
  MachineFacts facts;
  facts.user_name = "tester";
  DeviceTree devices;
  devices.devices.push_back(DeviceNode{.id = "ROOT\\0"});
  auto root = create_machine_root(folder.path() / "machine", facts, devices, program);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "machine/drive_c/Users/tester/AppData/Local/Temp"));
  EXPECT_EQ(test::read_file(root->powershell_program()), "#!/bin/sh\n");
  EXPECT_EQ(root->read_devices()->devices.at(0).id, "ROOT\\0");
  // Files a test has not written read as the machine's defaults.
  EXPECT_EQ(root->read_windows_update()->result_code, 2u);
  EXPECT_TRUE(root->read_faults()->scripts.empty());

  write_file(root->file(kRestartFile), "{\"rebootRequired\":true,\"unknown\":1}");
  auto restart = root->read_restart();
  ASSERT_FALSE(restart);
  EXPECT_TRUE(restart.error().text.starts_with("Invalid machine file ")) << restart.error().text;

  ::setenv(std::string(kMachineRootVariable).c_str(), root->folder().c_str(), 1);
  auto current = current_machine_root();
  ::unsetenv(std::string(kMachineRootVariable).c_str());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->system_directory(), folder.path() / "machine/drive_c/Windows/System32");
}

TEST(MachineRoot, LeavesNoMachineFileWhenMadeOnlyHalfway) {
  TempFolder folder;
  MachineFacts facts;
  facts.user_name = "tester";
  auto root = create_machine_root(folder.path() / "machine", facts, {}, folder.path() / "missing-program");
  ASSERT_FALSE(root);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "machine" / kMachineFile));
}

}  // namespace
}  // namespace quillet::platform
