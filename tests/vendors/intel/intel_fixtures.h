/*
 * Builds the values the Intel tests start from, each a fresh copy that a test can change in one
 * place. The device builders feed inventory_of, which joins them to one fixed machine; the JSON
 * builders feed catalog_archive, which packs three documents into one zip body for a test server
 * to return. The defaults depend on one another: the OS entry covers the machine's build, the
 * package file lists that entry's ID, and a detection value covers the Wi-Fi card. Changing one
 * default can therefore break the match in tests that never mention it.
 */
#pragma once

// Devices, machines and driver-support data of the Intel tests, written from
// what the Intel source reads: an I225-V Ethernet adapter, an Intel Wi-Fi card
// and the catalog archive's three JSON files.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "model/scan/inventory.h"
#include "support/zip_fixture.h"

namespace quillet::test::intel {

// Build 22631 lies above the BuildMin of 22000 in windows_11_os, so this machine falls under the
// default OS entry.
inline model::Machine windows_11_machine() {
  return model::Machine{.manufacturer = "Maker",
                        .model = "Desk",
                        .os = "Microsoft Windows 11 Pro",
                        .build = 22631,
                        .architecture = "x64"};
}

// The scan time differs from the 1'800'000'000 the tests use as check time, so a checked_at taken
// from the scan would show.
inline model::Inventory inventory_of(std::vector<model::Device> devices) {
  return model::Inventory{.machine = windows_11_machine(), .devices = std::move(devices), .scanned_at = 1'700'000'000};
}

// An I225-V as Windows lists it: no table row for its subsystem, so its revision row applies.
inline model::Device i225_adapter() {
  model::Device device;
  device.id = "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03\\4&1";
  device.name = "Intel(R) Ethernet Controller (3) I225-V";
  device.device_class = "Net";
  device.manufacturer = "Intel";
  device.hardware_ids = {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03", "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086",
                         "PCI\\VEN_8086&DEV_15F3&CC_020000", "PCI\\VEN_8086&DEV_15F3&CC_0200"};
  // The first entry is the ID of the table row that the review quotes in its hardware match.
  device.compatible_ids = {"PCI\\VEN_8086&DEV_15F3&REV_03",
                           "PCI\\VEN_8086&DEV_15F3",
                           "PCI\\VEN_8086&CC_020000",
                           "PCI\\VEN_8086&CC_0200",
                           "PCI\\VEN_8086",
                           "PCI\\CC_020000",
                           "PCI\\CC_0200"};
  device.driver_version = "2.1.4.3";
  device.provider = "Intel";
  device.present = true;
  return device;
}

// An Intel Wi-Fi 6E AX211 with Windows' own driver.
inline model::Device wifi_card(std::string id = "PCI\\VEN_8086&DEV_51F0&SUBSYS_00948086\\3&1") {
  model::Device device;
  device.id = std::move(id);
  device.name = "Intel(R) Wi-Fi 6E AX211 160MHz";
  device.device_class = "Net";
  device.manufacturer = "Intel Corporation";
  device.hardware_ids = {"PCI\\VEN_8086&DEV_51F0&SUBSYS_00948086", "PCI\\VEN_8086&DEV_51F0"};
  device.compatible_ids = {"PCI\\VEN_8086&CC_028000"};
  device.driver_version = "23.40.0.4";
  device.provider = "Intel";
  device.present = true;
  return device;
}

// The check accepts this DataVersion and SourceEnvironment; the first ten characters of Created
// appear as the catalog date in its message.
inline nlohmann::json catalog_meta() {
  return {{"Created", "2026-11-30T08:15:00Z"}, {"DataVersion", "1.0"}, {"SourceEnvironment", "Prod"}};
}

// A null BuildMax leaves the range open upwards.
inline nlohmann::json windows_11_os() {
  return {{"DsaId", "Win11x64"}, {"CanMatch", true}, {"Version", "10.0"}, {"BuildMin", 22000},
          {"BuildMax", nullptr}, {"Is64Bit", true},  {"IsServer", false}};
}

inline nlohmann::json os_list(std::vector<nlohmann::json> entries = {windows_11_os()}) {
  return {{"OperatingSystems", entries}};
}

// The ID is the first path segment. A file whose address carries an ID other than its
// configuration's is not offered.
inline std::string mirror_file(std::uint64_t id, std::string_view name) {
  return "https://downloadmirror.intel.com/" + std::to_string(id) + "/" + std::string(name);
}

// A general-release Wi-Fi package for Windows 11 whose component matches the AX211.
inline nlohmann::json wifi_configuration(std::uint64_t id = 838412, std::string version = "23.90.0.7",
                                         std::string file = "WiFi-23.90.0-Driver64-Win10-Win11.exe") {
  return {{"Id", id},
          {"Name", "Intel\u00AE Wireless Wi-Fi Drivers*"},
          {"Version", " " + version + " "},
          {"DisplayReleaseDate", "2026-10-14T00:00:00"},
          {"Url", "https://www.intel.com/content/www/us/en/download/19351/intel-wireless-wi-fi-drivers.html"},
          {"IsBeta", false},
          {"IntelSystemOnly", false},
          {"BoardNumbers", nlohmann::json::array()},
          {"ModelNumbers", nlohmann::json::array()},
          {"Files",
           {{{"Url", mirror_file(id, file)},
             {"Hash", "AABBCCDDEEFF00112233445566778899AABBCCDD"},
             {"Size", 112'345'678},
             {"OperatingSystems", {"Win10x64", "Win11x64"}}}}},
          {"Components",
           {{{"Category", "Wireless"},
             {"Version", version},
             {"DetectionType", "Default"},
             {"DetectionValues", {"VEN_8086&DEV_2725", "VEN_8086&DEV_51F*"}},
             {"OperatingSystemOverrides", nlohmann::json::array()}}}}};
}

inline std::string catalog_archive(const nlohmann::json& meta, const nlohmann::json& os,
                                   const nlohmann::json& configurations) {
  // dump() throws on text that is not UTF-8, so malformed bytes cannot reach the archive this way.
  return make_stored_zip(
      {{"meta.json", meta.dump()}, {"os.json", os.dump()}, {"software-configurations.json", configurations.dump()}});
}

}  // namespace quillet::test::intel
