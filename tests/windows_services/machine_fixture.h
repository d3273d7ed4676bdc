#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/standin/machine_drives.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/standin/object_security_store.h"
#include "support/temp_folder.h"
#include "windows_services/protected_store.h"

namespace quillet::test {

// The access list the scripts give a protected store folder: Administrators own it, nothing is
// inherited, SYSTEM and Administrators have full control and Users read and execute, all passed on.
inline platform::ObjectSecurity protected_store_security() {
  constexpr std::uint32_t inherit = platform::kObjectInheritAce | platform::kContainerInheritAce;
  return {
      std::string(platform::kAdministratorsSid),
      std::vector<platform::AccessRule>{
          {platform::kAccessAllowedAce, inherit, platform::kFileAllAccess, std::string(platform::kLocalSystemSid)},
          {platform::kAccessAllowedAce, inherit, platform::kFileAllAccess, std::string(platform::kAdministratorsSid)},
          {platform::kAccessAllowedAce, inherit, platform::kFileReadAndExecute, std::string(platform::kUsersSid)}},
      true};
}

// A private machine root with the PowerShell stand-in installed, made the
// current machine of this test process.
class MachineFixture : public ::testing::Test {
 protected:
  MachineFixture() {
    platform::MachineFacts facts;
    facts.manufacturer = "Velmora";
    facts.model = "Test Board";
    facts.os = "Microsoft Windows 11 Pro";
    facts.build = 22631;
    facts.user_name = "tester";
    auto made = platform::create_machine_root(folder_.path() / "machine", facts, {}, QUILLET_POWERSHELL_STANDIN);
    if (!made) {
      throw std::runtime_error(made.error().text);
    }
    root_ = *made;
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
  }
  ~MachineFixture() override { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  void set_fault(const std::string& script, const platform::PowerShellFault& fault) {
    platform::FaultSwitches switches;
    switches.scripts[script] = fault;
    ASSERT_TRUE(root_.write_faults(switches));
  }

  // CommonAppData at C:\ProgramData, as Windows registers it, so that the
  // protected store is found where the scripts make it.
  void register_program_data() {
    platform::RegistryStore registry;
    registry.keys["HKEY_LOCAL_MACHINE\\" + std::string(windows_services::kShellFoldersKey)]
                 [std::string(windows_services::kCommonAppDataValue)] =
        platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt};
    ASSERT_TRUE(root_.write_registry(registry));
  }

  // The protected store folder under C:\ProgramData.
  std::filesystem::path protected_store() const {
    return root_.folder() / "drive_c" / "ProgramData" / "Velmora" / "Harnel";
  }

  // The calls logged by the stand-in, one JSON line each.
  std::vector<std::string> logged_calls() const {
    std::vector<std::string> lines;
    const auto path = root_.file(platform::kPowerShellLogFile);
    if (!std::filesystem::exists(path)) {
      return lines;
    }
    const std::string text = read_file(path);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  TempFolder folder_;
  platform::MachineRoot root_{""};
};

}  // namespace quillet::test
