/*
 * Gives device tests a Windows machine made of files: a temporary root folder with a device tree,
 * a Driver Store and a registry, found through an environment variable. A test edits the in-memory
 * tables and then saves them, since the edits reach the root only with that write. Staging a
 * package writes its files at once but adds the package record in memory, so it needs a save too.
 * The environment variable and the device call hook belong to the whole process, so two of these
 * fixtures must not be alive at once.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/standin/machine_root.h"
#include "platform/linux/test_seams.h"
#include "support/temp_folder.h"

namespace quillet::native_devices::testing_support {

inline constexpr std::string_view kMonitorClassGuid = "{4d36e96e-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view kUsbDeviceClassGuid = "{88bae032-5a81-49f0-bc3d-a4ff138216d6}";
inline constexpr std::string_view kNetClassGuid = "{4d36e972-e325-11ce-bfc1-08002be10318}";

// Hexadecimal of little-endian UTF-16 units, for raw device properties.
inline std::string utf16_hex(std::u16string_view units) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char16_t unit : units) {
    // The low byte goes first, so u"2" (0x0032) becomes "3200". No terminator is added; callers
    // append their own zeros, which lets them build badly terminated values.
    for (const unsigned byte : {static_cast<unsigned>(unit & 0xFF), static_cast<unsigned>(unit >> 8)}) {
      hex.push_back(kDigits[byte >> 4]);
      hex.push_back(kDigits[byte & 0xF]);
    }
  }
  return hex;
}

// A private machine root made the current machine of the test, with a device
// tree, a Driver Store and a registry that each test fills and saves.
class NativeMachine : public ::testing::Test {
 protected:
  NativeMachine() {
    platform::MachineFacts facts;
    facts.manufacturer = "Velmora";
    facts.model = "Test Board";
    facts.os = "Microsoft Windows 11 Pro";
    facts.build = 22631;
    facts.user_name = "tester";
    const auto powershell = folder_.path() / "powershell";
    test::write_file(powershell, "");
    auto made = platform::create_machine_root(folder_.path() / "machine", facts, {}, powershell);
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failed setup throws,
    // before the environment variable is set.
    if (!made) {
      throw std::runtime_error(made.error().text);
    }
    root_ = *made;
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
  }
  // Clears process-wide state, so neither a leftover hook nor the path of the deleted folder
  // reaches the next test.
  ~NativeMachine() override {
    platform::test_seam::set_device_call_hook({});
    ::unsetenv(std::string(platform::kMachineRootVariable).c_str());
  }

  // Stops at the first failed write, which leaves the later tables unwritten, and throws so that a
  // test cannot go on with a half-saved machine.
  void save() const {
    if (!root_.write_devices(tree_) || !root_.write_driver_store(store_) || !root_.write_registry(registry_)) {
      throw std::runtime_error("cannot write the machine root");
    }
  }

  // Compares the id exactly, including letter case. The reference points into the vector, so
  // adding or removing devices may invalidate it.
  platform::DeviceNode& device(std::string_view id) {
    for (platform::DeviceNode& each : tree_.devices) {
      if (each.id == id) return each;
    }
    throw std::runtime_error("no device " + std::string(id));
  }

  void remove_device(std::string_view id) {
    std::erase_if(tree_.devices, [&](const platform::DeviceNode& each) { return each.id == id; });
  }

  // Writes an INF into a Driver Store package and publishes it under `published`
  // in the INF folder, with the package's other files beside it.
  std::filesystem::path stage_package(const std::string& folder, const std::string& inf_name,
                                      const std::string& published, std::string_view text,
                                      const std::vector<std::string>& other_files = {}) {
    const auto package = root_.driver_store_directory() / folder;
    std::filesystem::create_directories(package);
    test::write_file(package / inf_name, text);
    for (const std::string& name : other_files) {
      test::write_file(package / name, "payload");
    }
    // The published copy has the same text as the package's INF; the record below ties the two
    // names together, and is in memory until save() runs.
    test::write_file(root_.inf_directory() / published, text);
    store_.packages.push_back({folder, inf_name, published});
    return package / inf_name;
  }

  std::filesystem::path published_path(const std::string& published) const { return root_.inf_directory() / published; }

  // Declared first and so destroyed last, after the members that describe its contents.
  test::TempFolder folder_;
  platform::MachineRoot root_{""};
  platform::DeviceTree tree_;
  platform::DriverStoreState store_;
  platform::RegistryStore registry_;
};

}  // namespace quillet::native_devices::testing_support
