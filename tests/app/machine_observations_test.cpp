/*
 * Runs the NVIDIA preflight over a simulated PC and compares the verdict of its checks with what
 * that PC should give. The fixture describes one GPU twice, as a device record and as registry
 * keys, and the two must agree for the driver checks to pass. The test then derives a profile from
 * the inventory read back from that machine, runs the preflight step and looks the checks up by
 * code. The machine has to be written before the profile is made, because the profile carries a
 * hash of the device's present state.
 */
#include "app/package_library_wiring.h"

#include <atomic>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "json/record.h"
#include "vendors/nvidia/install_evidence.h"
#include "vendors/nvidia/nvidia_package_verification.h"
#include "vendors/nvidia/nvidia_preflight.h"
#include "windows_services/device_inventory.h"
#include "windows_services/machine_fixture.h"

namespace quillet::app {
namespace {

using vendors::nvidia::CheckStatus;
using vendors::nvidia::InstallCheckCode;

// This one id ties the device record, the registry's Enum key, the profile and the expected census
// together. Its part before the last backslash equals the first hardware id below, so the two have
// to change together.
constexpr std::string_view kWiredGpuId = "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F310DE&REV_A1\\4&1A2B3C4D&0&0008";
constexpr std::string_view kWiredDisplayClass = "{4d36e968-e325-11ce-bfc1-08002be10318}";

// Fills only the kind and the text and leaves the other two fields empty. A MultiString also goes
// through here, as one text with its items parted by null characters.
platform::RegistryValue registry_text(std::string kind, std::string text) {
  return platform::RegistryValue{std::move(kind), std::move(text), std::nullopt, std::nullopt};
}

// A PC with one GeForce GPU whose driver Windows' device records and the
// display class's registry report alike.
class MachineObservationsTest : public test::MachineFixture {
 protected:
  // Setup is checked with EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  MachineObservationsTest() {
    register_program_data();
    const std::vector<std::string> hardware_ids{"PCI\\VEN_10DE&DEV_2684&SUBSYS_16F310DE&REV_A1",
                                                "PCI\\VEN_10DE&DEV_2684"};
    platform::DeviceNode gpu;
    gpu.id = std::string(kWiredGpuId);
    gpu.name = "NVIDIA GeForce RTX 4090";
    gpu.device_class = "Display";
    gpu.manufacturer = "NVIDIA";
    gpu.hardware_ids = hardware_ids;
    gpu.present = true;
    // The version, provider and INF name are repeated in the display class's registry key below;
    // changing them in one place only would make the two reports disagree.
    gpu.driver = platform::DriverNode{"32.0.15.6094", "2024-08-14", "NVIDIA", "oem7.inf", true};
    gpu.class_guid = std::string(kWiredDisplayClass);
    gpu.service = "nvlddmkm";
    platform::DeviceTree devices;
    devices.devices = {gpu};
    EXPECT_TRUE(root_.write_devices(devices));

    // The registry is read, extended and written back, so keys that are already there are kept.
    auto registry = root_.read_registry();
    EXPECT_TRUE(registry);
    const std::string hklm = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\";
    // The separator is added as a single character, since a string literal holding only a null
    // would append nothing.
    std::string joined_ids = hardware_ids[0] + '\0' + hardware_ids[1];
    // The Driver value is the class GUID followed by \0001, which leads from this device to the
    // class key written next, where its INF and version stand.
    registry->keys[hklm + "Enum\\" + std::string(kWiredGpuId)] = {
        {"ClassGUID", registry_text("String", std::string(kWiredDisplayClass))},
        {"Driver", registry_text("String", std::string(kWiredDisplayClass) + "\\0001")},
        {"HardwareID", registry_text("MultiString", joined_ids)}};
    registry->keys[hklm + "Control\\Class\\" + std::string(kWiredDisplayClass) + "\\0001"] = {
        {"InfPath", registry_text("String", "oem7.inf")},
        {"DriverVersion", registry_text("String", "32.0.15.6094")},
        {"ProviderName", registry_text("String", "NVIDIA")}};
    EXPECT_TRUE(root_.write_registry(*registry));
  }

  // A reviewed profile for the GPU as the inventory shows it now.
  static vendors::nvidia::InfInstallProfile gpu_profile() {
    vendors::nvidia::InfInstallProfile profile;
    profile.device_id = std::string(kWiredGpuId);
    profile.package_sha256 = std::string(64, 'a');
    profile.profile_sha256 = std::string(64, 'b');
    auto inventory = windows_services::collect_device_inventory(nullptr);
    EXPECT_TRUE(inventory) << (inventory ? "" : inventory.error().text);
    // EXPECT does not stop the function, so this guard keeps a failed or empty inventory from
    // being dereferenced. The fixture writes a single device, so the front one is the GPU. If the
    // hash cannot be made, the field is left empty.
    if (inventory && !inventory->devices.empty()) {
      profile.device_prestate_sha256 =
          vendors::nvidia::device_prestate_sha256(inventory->machine, inventory->devices.front()).value_or("");
    }
    return profile;
  }
};

TEST_F(MachineObservationsTest, ThePreflightObservesThisPcThroughEveryService) {
  // The NVIDIA preflight as its library checks run it, over the application's observations.
  ProtectedMachineObservations machine;
  vendors::nvidia::MachineNvidiaPreflight preflight{machine};
  base::SystemWallClock wall;
  base::SystemMonotonicClock monotonic;
  // The clocks and the preflight are declared before the steps and so are destroyed after them.
  const vendors::nvidia::NvidiaVerificationSteps steps =
      vendors::nvidia::nvidia_verification_steps(monotonic, preflight, wall);
  std::atomic<bool> cancel{false};
  auto record = steps.preflight(gpu_profile(), cancel);
  ASSERT_TRUE(record) << record.error().text;
  std::map<InstallCheckCode, vendors::nvidia::InstallCheck> checks;
  // Indexing by code lets the assertions ignore the order of the checks. A code the record lacks
  // is read below as a default-made check instead of raising an error.
  for (const auto& check : record->checks) checks[check.code] = check;

  // The inventory and the script's census agree on the GPU and its driver.
  for (InstallCheckCode code :
       {InstallCheckCode::CurrentInventory, InstallCheckCode::TargetPresent, InstallCheckCode::TargetHealthy,
        InstallCheckCode::ProfileDeviceBinding, InstallCheckCode::DisplayCensus, InstallCheckCode::NativeDriverBinding,
        InstallCheckCode::SharedDisplayConsumers}) {
    EXPECT_EQ(checks[code].status, CheckStatus::Satisfied) << json::write(checks[code]);
  }
  ASSERT_TRUE(record->native);
  EXPECT_EQ(record->native->census.selected.device_id, kWiredGpuId);
  ASSERT_TRUE(record->current_driver);
  EXPECT_EQ(record->current_driver->inf, "oem7.inf");
  // Required, not Satisfied: oem7.inf is the driver in use, and nothing in this test makes a
  // backup of it.
  EXPECT_EQ(checks[InstallCheckCode::CurrentOemInfBackup].status, CheckStatus::Required);

  // Windows Update wants no restart, and the protected store holds no operation yet.
  for (InstallCheckCode code : {InstallCheckCode::WindowsUpdateRestart, InstallCheckCode::ProtectedMsiHistory,
                                InstallCheckCode::ProtectedRecoveryHistory}) {
    EXPECT_EQ(checks[code].status, CheckStatus::Satisfied) << json::write(checks[code]);
  }
  ASSERT_TRUE(record->restart.msi);
  EXPECT_GT(record->restart.msi->checked_at, 0U) << "the history is stamped when it is read";
  EXPECT_FALSE(record->restart.any_observed_pending);

  // A test executable is neither signed by the maker nor installed under Program Files.
  EXPECT_EQ(checks[InstallCheckCode::AppPublisher].status, CheckStatus::Unknown);
  // An Unknown status alone would not say why, so the check must also carry details.
  EXPECT_TRUE(checks[InstallCheckCode::AppPublisher].details) << "the publisher check's own failure is kept";
  EXPECT_FALSE(record->app.protected_location_verified);
  EXPECT_TRUE(checks[InstallCheckCode::ProtectedAppLocation].details);
  // Joined with "or", so a single flag set to true fails the test: agreeing device evidence does
  // not by itself permit a change.
  EXPECT_FALSE(record->can_install || record->can_restore || record->mutation_authorized);
}

}  // namespace
}  // namespace quillet::app
