#include "windows_services/preflight_evidence.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "counting_coordination.h"
#include "json/record.h"
#include "support/temp_folder.h"
#include "vendors/nvidia/install_evidence.h"
#include "windows_services/machine_fixture.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {
namespace {

constexpr std::string_view kPreflightLanId = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\4&2B2E1A8&0&00E4";
// A phantom of the same adapter, sorted before the target by device ID.
constexpr std::string_view kPreflightOldLanId = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\01";
constexpr std::string_view kPreflightGpuId = "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F310DE&REV_A1\\4&1A2B3C4D&0&0008";
constexpr std::string_view kPreflightIgpuId = "PCI\\VEN_8086&DEV_A780&SUBSYS_7E281462&REV_04\\3&11583659&0&10";
constexpr std::string_view kPreflightNetClass = "{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kPreflightDisplayClass = "{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kPreflightHklm = "HKEY_LOCAL_MACHINE\\";

platform::DeviceNode preflight_device(std::string_view id, std::string_view device_class,
                                      std::optional<std::string> service, std::optional<bool> present) {
  platform::DeviceNode device;
  device.id = std::string(id);
  device.name = std::string(device_class) + " device";
  device.device_class = std::string(device_class);
  device.present = present;
  device.service = std::move(service);
  return device;
}

platform::RegistryValue preflight_text(std::string kind, std::string text) {
  return platform::RegistryValue{std::move(kind), std::move(text), std::nullopt, std::nullopt};
}

platform::RegistryValue preflight_number(std::uint64_t number) {
  return platform::RegistryValue{"DWord", std::nullopt, number, std::nullopt};
}

// A REG_MULTI_SZ as the registry file keeps it: the entries joined by NUL.
platform::RegistryValue preflight_list(const std::vector<std::string>& entries) {
  std::string joined;
  for (const std::string& entry : entries) {
    if (!joined.empty() || &entry != &entries.front()) joined.push_back('\0');
    joined += entry;
  }
  return preflight_text("MultiString", joined);
}

class PreflightEvidenceTest : public test::MachineFixture {
 protected:
  PreflightEvidenceTest() {
    devices_.devices = {
        preflight_device("ACPI\\PNP0A08\\0", "System", "pci", true),
        preflight_device(kPreflightLanId, "Net", "rt640x64", true),
        preflight_device(kPreflightOldLanId, "Net", "rt640x64", false),
        preflight_device(kPreflightGpuId, "Display", "nvlddmkm", true),
        preflight_device(kPreflightIgpuId, "Display", std::nullopt, false),
    };
    const std::string lan_key = key("SYSTEM\\CurrentControlSet\\Enum\\" + std::string(kPreflightLanId));
    registry_.keys[lan_key] = {{"ClassGUID", preflight_text("String", std::string(kPreflightNetClass))},
                               {"Driver", preflight_text("String", std::string(kPreflightNetClass) + "\\0007")},
                               {"HardwareID", preflight_list({"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05",
                                                              "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462"})},
                               {"LowerFilters", preflight_list({"ndiscap"})}};
    registry_.keys[lan_key + "\\Device Parameters\\DMA Management"] = {{"RemappingSupported", preflight_number(1)}};
    registry_.keys[key("SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::string(kPreflightNetClass) + "\\0007")] = {
        {"InfPath", preflight_text("String", "oem42.inf")},
        {"DriverVersion", preflight_text("String", "10.68.815.2023")},
        {"ProviderName", preflight_text("String", "Realtek")}};
    registry_.keys[key("SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::string(kPreflightNetClass))] = {
        {"Installer32", preflight_text("String", "NetCfgx.dll,NetClassInstaller")}};
    registry_.keys[key("SYSTEM\\CurrentControlSet\\Services\\rt640x64")] = {
        {"ImagePath", preflight_text("ExpandString", "\\SystemRoot\\System32\\drivers\\rt640x64.sys")},
        {"Start", preflight_number(3)},
        {"Type", preflight_number(1)},
        {"Group", preflight_text("String", "NDIS")}};
    registry_.keys[key("SYSTEM\\CurrentControlSet\\Services\\rt640x64\\Parameters")] = {
        {"DmaRemappingCompatible", preflight_number(4294967295)}};
    registry_.keys[key("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\rt640x64")] = {
        {"EventMessageFile", preflight_text("ExpandString", "%SystemRoot%\\System32\\netevent.dll")},
        {"TypesSupported", preflight_number(7)}};

    const std::string gpu_key = key("SYSTEM\\CurrentControlSet\\Enum\\" + std::string(kPreflightGpuId));
    registry_.keys[gpu_key] = {
        {"ClassGUID", preflight_text("String", std::string(kPreflightDisplayClass))},
        {"Driver", preflight_text("String", std::string(kPreflightDisplayClass) + "\\0001")},
        {"HardwareID", preflight_list({"PCI\\VEN_10DE&DEV_2684&SUBSYS_16F310DE&REV_A1", "PCI\\VEN_10DE&DEV_2684"})}};
    registry_
        .keys[key("SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::string(kPreflightDisplayClass) + "\\0001")] = {
        {"InfPath", preflight_text("String", "oem7.inf")},
        {"DriverVersion", preflight_text("String", "32.0.15.6094")},
        {"ProviderName", preflight_text("String", "NVIDIA")}};
    // Windows leaves empty entries in the list when a pending operation is a deletion already done.
    registry_.keys[key("SYSTEM\\CurrentControlSet\\Control\\Session Manager")] = {
        {"PendingFileRenameOperations", preflight_list({"", ""})}};
    registry_
        .keys[key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired")] = {};
  }

  static std::string key(const std::string& name) { return std::string(kPreflightHklm) + name; }

  void write_machine() {
    ASSERT_TRUE(root_.write_devices(devices_));
    ASSERT_TRUE(root_.write_registry(registry_));
  }

  static std::string msi_request(std::string_view device_id) {
    return nlohmann::json{{"schema", 1}, {"deviceId", device_id}}.dump();
  }

  Result<std::string> run_msi(const std::string& request) {
    write_machine();
    return run_msi_install_preflight(request, coordination_);
  }

  platform::DeviceTree devices_;
  platform::RegistryStore registry_;
  test::CountingCoordination coordination_;
};

// The whole answer, key order included: the review reads it by position as well as by name.
constexpr std::string_view kPreflightMsiAnswer =
    R"({"schema":1,"observed":true,"selected":{"deviceId":"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\4&2B2E1A8&0&00E4","present":true,"service":"rt640x64","problemCode":0,"classGuid":"{4d36e972-e325-11ce-bfc1-08002be10318}","driverKey":"{4d36e972-e325-11ce-bfc1-08002be10318}\\0007","inf":"oem42.inf","version":"10.68.815.2023","provider":"Realtek","hardwareIds":["PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05","PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462"]},"consumers":[{"deviceId":"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\01","present":false,"service":"rt640x64","class":"Net","problemCode":0},{"deviceId":"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\4&2B2E1A8&0&00E4","present":true,"service":"rt640x64","class":"Net","problemCode":0}],"includesNonPresent":true,"totalDeviceCount":5,"extensions":{"device":{"upperFilters":{"present":false,"kind":null,"value":null},"lowerFilters":{"present":true,"kind":"MultiString","value":["ndiscap"]},"coInstallers32":{"present":false,"kind":null,"value":null},"installer32":{"present":false,"kind":null,"value":null}},"driver":{"upperFilters":{"present":false,"kind":null,"value":null},"lowerFilters":{"present":false,"kind":null,"value":null},"coInstallers32":{"present":false,"kind":null,"value":null},"installer32":{"present":false,"kind":null,"value":null}},"class":{"upperFilters":{"present":false,"kind":null,"value":null},"lowerFilters":{"present":false,"kind":null,"value":null},"coInstallers32":{"present":false,"kind":null,"value":null},"installer32":{"present":true,"kind":"String","value":"NetCfgx.dll,NetClassInstaller"}},"globalCoInstallers":{"present":false,"kind":null,"value":null}},"service":{"imagePath":{"present":true,"kind":"ExpandString","value":"\\SystemRoot\\System32\\drivers\\rt640x64.sys"},"start":{"present":true,"kind":"DWord","value":3},"type":{"present":true,"kind":"DWord","value":1},"group":{"present":true,"kind":"String","value":"NDIS"},"parameters":{"drvOption":{"present":false,"kind":null,"value":null},"drvMode":{"present":false,"kind":null,"value":null},"dmaRemappingCompatible":{"present":true,"kind":"DWord","value":4294967295}},"eventLog":{"eventMessageFile":{"present":true,"kind":"ExpandString","value":"%SystemRoot%\\System32\\netevent.dll"},"typesSupported":{"present":true,"kind":"DWord","value":7}}},"hardwareParameters":{"dmaRemappingSupported":{"present":true,"kind":"DWord","value":1},"dmaRemappingFlags":{"present":false,"kind":null,"value":null}},"restore":{"state":"notBlockedByObservedPolicy","frequencyMinutes":1440,"latestCreatedAt":null,"creationTested":false},"mutationAuthorized":false})";

constexpr std::string_view kPreflightMsiFailure =
    R"({"schema":1,"observed":false,"selected":null,"consumers":[],"includesNonPresent":false,"totalDeviceCount":null,)"
    R"("extensions":null,"service":null,"hardwareParameters":null,"restore":{"state":"unavailable","frequencyMinutes":null,)"
    R"("latestCreatedAt":null,"creationTested":false},"mutationAuthorized":false})";

TEST_F(PreflightEvidenceTest, TheMsiAnswerListsTheAdapterItsServiceConsumersAndItsExtensionPoints) {
  auto answer = run_msi(msi_request(kPreflightLanId));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, kPreflightMsiAnswer);
  EXPECT_EQ(coordination_.acquired, 0) << "the preflight only reads, so it takes no lease";
}

TEST_F(PreflightEvidenceTest, AnythingTheMsiPreflightCannotRelyOnGivesTheFailureAnswer) {
  const std::string other_subsystem = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E291462&REV_05\\4&2B2E1A8&0&00E4";
  struct Case {
    std::string label;
    std::string request;
    bool lan_vanishes = false;
    bool without_service = false;
  };
  const std::vector<Case> cases{
      {"extra key", R"({"schema":1,"deviceId":)" + nlohmann::json(kPreflightLanId).dump() + R"(,"x":1})"},
      {"schema twice", R"({"schema":1,"schema":1,"deviceId":"x"})"},
      {"other subsystem", msi_request(other_subsystem)},
      {"device gone in the second census", msi_request(kPreflightLanId), true},
      {"driver service missing", msi_request(kPreflightLanId), false, true},
  };
  for (const Case& each : cases) {
    if (each.without_service) {
      registry_.keys.erase(key("SYSTEM\\CurrentControlSet\\Services\\rt640x64"));
      registry_.keys.erase(key("SYSTEM\\CurrentControlSet\\Services\\rt640x64\\Parameters"));
    }
    test::write_file(root_.file("pnp-census.json"),
                     nlohmann::json{{"removedAfterFirstCensus",
                                     each.lan_vanishes ? std::vector<std::string>{std::string(kPreflightLanId)}
                                                       : std::vector<std::string>{}}}
                         .dump());
    auto answer = run_msi(each.request);
    ASSERT_TRUE(answer) << each.label << ": " << answer.error().text;
    EXPECT_EQ(*answer, kPreflightMsiFailure) << each.label;
  }
}

TEST_F(PreflightEvidenceTest, AnOversizedMsiRequestNeverStartsPowerShell) {
  const std::string request = R"({"schema":1,"deviceId":")" + std::string(4'096, 'A') + R"("})";
  auto answer = run_msi_install_preflight(request, coordination_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, kMsiPreflightRequestTooLongText);
  EXPECT_TRUE(logged_calls().empty());
}

TEST_F(PreflightEvidenceTest, TheNvidiaAnswerIsEvidenceTheReviewAccepts) {
  write_machine();
  const std::string request = nlohmann::json{{"schema", 1}, {"deviceId", kPreflightGpuId}}.dump();
  auto answer = run_nvidia_preflight(NvidiaPreflightCall{.request_json = request});
  ASSERT_TRUE(answer) << answer.error().text;
  auto evidence = json::read<vendors::nvidia::NativeEvidence>(*answer);
  ASSERT_TRUE(evidence) << evidence.error().text << "\n" << *answer;
  EXPECT_TRUE(vendors::nvidia::validate_nvidia_native_evidence(*evidence));
  EXPECT_FALSE(evidence->mutation_authorized);
  EXPECT_EQ(evidence->census.total_device_count, 5U);
  ASSERT_EQ(evidence->census.related.size(), 2U) << "the target and every display device, sorted by device ID";
  EXPECT_EQ(evidence->census.related[0].device_id, kPreflightGpuId);
  EXPECT_EQ(evidence->census.related[1].device_id, kPreflightIgpuId);
  EXPECT_EQ(evidence->census.related[1].service, "");
  EXPECT_EQ(evidence->driver.driver_key, std::string(kPreflightDisplayClass) + "\\0001");
  EXPECT_EQ(evidence->driver.inf, "oem7.inf");
  EXPECT_EQ(evidence->driver.hardware_ids.size(), 2U);
  // The pending-rename list holds only empty entries, which rename nothing.
  EXPECT_EQ(
      evidence->restart_markers,
      (vendors::nvidia::RestartMarkers{.component_servicing = false, .windows_update = true, .file_rename = false}));
  EXPECT_EQ(evidence->restore.state, vendors::nvidia::RestorePolicyState::NotBlockedByObservedPolicy);
}

TEST_F(PreflightEvidenceTest, TheNvidiaPreflightFailsWholeThroughTheQueryWrapper) {
  struct Case {
    std::string label;
    std::string device_id;
    bool gpu_vanishes = false;
  };
  const std::vector<Case> cases{
      {"lower-case device number", "PCI\\VEN_10DE&DEV_268a&SUBSYS_16F310DE&REV_A1\\4&1A2B3C4D&0&0008"},
      {"device gone in the second census", std::string(kPreflightGpuId), true},
  };
  for (const Case& each : cases) {
    if (each.gpu_vanishes) {
      test::write_file(root_.file("pnp-census.json"),
                       nlohmann::json{{"removedAfterFirstCensus", {std::string(kPreflightGpuId)}}}.dump());
    }
    write_machine();
    const std::string request = nlohmann::json{{"schema", 1}, {"deviceId", each.device_id}}.dump();
    auto answer = run_nvidia_preflight(NvidiaPreflightCall{.request_json = request});
    ASSERT_FALSE(answer) << each.label << ": " << *answer;
    EXPECT_TRUE(answer.error().text.starts_with(std::string(kQueryFailedPrefix) +
                                                "Windows could not complete this query (HRESULT 0x"))
        << each.label << ": " << answer.error().text;
  }
}

}  // namespace
}  // namespace quillet::windows_services
