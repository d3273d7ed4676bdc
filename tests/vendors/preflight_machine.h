/*
 * Builds a device tree and a registry store in memory, which write_machine() then writes to the
 * fixture's machine root. The constructor fills both, and nothing reaches the root before
 * write_machine() runs, so a derived test can change devices_ or registry_ first. Registry key
 * names are made from the same ID and class constants as the device nodes, which keeps a device
 * and its keys linked. From a device's Enum key, the Driver value leads to the Class key holding
 * its driver version and provider.
 */
#pragma once

// A machine root for the embedded preflight scripts: one PC with a Realtek LAN adapter and a
// phantom of it, an NVIDIA display adapter and a removed integrated one, each with the registry
// keys the scripts read, and the restart markers Windows leaves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows_services/machine_fixture.h"

namespace quillet::test {

// The Enum key name is built from this whole string, so a change here moves the node and its key
// together. The HardwareID entries in the constructor are written out separately and must be
// changed by hand to match.
inline constexpr std::string_view kPreflightLanId = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\4&2B2E1A8&0&00E4";
// A phantom of the same adapter, sorted before the target by device ID.
inline constexpr std::string_view kPreflightOldLanId = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\01";
inline constexpr std::string_view kPreflightGpuId = "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F310DE&REV_A1\\4&1A2B3C4D&0&0008";
inline constexpr std::string_view kPreflightIgpuId = "PCI\\VEN_8086&DEV_A780&SUBSYS_7E281462&REV_04\\3&11583659&0&10";
// Serves as the ClassGUID value, as the first part of the Driver value and as the Class key name,
// so the three can't drift apart.
inline constexpr std::string_view kPreflightNetClass = "{4d36e972-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view kPreflightDisplayClass = "{4d36e968-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view kPreflightHklm = "HKEY_LOCAL_MACHINE\\";

// The name comes from the class alone: both "Net" nodes are called "Net device", so only the ID
// tells the adapter from its phantom.
inline platform::DeviceNode preflight_device(std::string_view id, std::string_view device_class,
                                             std::optional<std::string> service, std::optional<bool> present) {
  platform::DeviceNode device;
  device.id = std::string(id);
  device.name = std::string(device_class) + " device";
  device.device_class = std::string(device_class);
  device.present = present;
  device.service = std::move(service);
  return device;
}

// RegistryValue is filled by position: the kind, then the text, then the number. Text kinds leave
// the number empty, and preflight_number() leaves the text empty.
inline platform::RegistryValue preflight_text(std::string kind, std::string text) {
  return platform::RegistryValue{std::move(kind), std::move(text), std::nullopt, std::nullopt};
}

inline platform::RegistryValue preflight_number(std::uint64_t number) {
  return platform::RegistryValue{"DWord", std::nullopt, number, std::nullopt};
}

// A REG_MULTI_SZ as the registry file keeps it: the entries joined by NUL.
inline platform::RegistryValue preflight_list(const std::vector<std::string>& entries) {
  std::string joined;
  for (const std::string& entry : entries) {
    // The address test finds the first entry even when it is empty. With joined.empty() alone,
    // {"", ""} would lose its separator; here the second entry adds one, giving a text of a single
    // NUL. An empty list and a list of one empty entry both give an empty text.
    if (!joined.empty() || &entry != &entries.front()) joined.push_back('\0');
    joined += entry;
  }
  return preflight_text("MultiString", joined);
}

class PreflightMachine : public MachineFixture {
 protected:
  PreflightMachine() {
    devices_.devices = {
        preflight_device("ACPI\\PNP0A08\\0", "System", "pci", true),
        preflight_device(kPreflightLanId, "Net", "rt640x64", true),
        preflight_device(kPreflightOldLanId, "Net", "rt640x64", false),
        preflight_device(kPreflightGpuId, "Display", "nvlddmkm", true),
        preflight_device(kPreflightIgpuId, "Display", std::nullopt, false),
    };
    const std::string lan_key = key("SYSTEM\\CurrentControlSet\\Enum\\" + std::string(kPreflightLanId));
    // The "\\0007" suffix of Driver must match the Class key written below, or the adapter no
    // longer leads to its INF, version and provider.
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
    // 4294967295 is 0xFFFFFFFF, the largest value a DWORD holds; read as a signed 32-bit number it
    // would be -1.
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
    // The key holds no values, so its presence alone is the marker.
    registry_
        .keys[key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired")] = {};
  }

  static std::string key(const std::string& name) { return std::string(kPreflightHklm) + name; }

  // Returns void because ASSERT_TRUE needs it. A failed device write returns before the registry
  // is written, and it ends only this function, not the test that called it.
  void write_machine() {
    ASSERT_TRUE(root_.write_devices(devices_));
    ASSERT_TRUE(root_.write_registry(registry_));
  }

  platform::DeviceTree devices_;
  platform::RegistryStore registry_;
};

}  // namespace quillet::test
