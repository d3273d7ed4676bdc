/*
 * Builds a consistent set of sample data: the GPU runs an older driver than the one the driver
 * answer offers, and the answer's default identifiers belong to that GPU's series, product and
 * Windows release. Tests start from this agreeing state and change the one value they are about.
 * The functions return fresh objects, so a change in one test does not reach another.
 */
#pragma once

// NVIDIA's metadata as the tests write it from the formats' descriptions: a
// GeForce device, a Windows 11 PC, lookup lists and driver-service answers.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/record.h"
#include "model/scan/inventory.h"

namespace quillet::vendors::nvidia::testing_support {

// The version in this address matches the Version field of driver_answer; a test that changes one
// changes the other as well.
inline const std::string kPackageUrl =
    "https://us.download.nvidia.com/Windows/566.03/566.03-desktop-win10-win11-64bit-international-dch-whql.exe";

// A healthy GeForce RTX 4090 with NVIDIA's 560.94 driver.
inline model::Device make_gpu(std::string id = "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F310DE&REV_A1\\4&1",
                              std::string device_id = "2684", std::string name = "NVIDIA GeForce RTX 4090") {
  // The id is not rebuilt from device_id, so a test with several GPUs passes distinct ids itself.
  model::Device device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.device_class = "Display";
  device.manufacturer = "NVIDIA";
  device.hardware_ids = {"PCI\\VEN_10DE&DEV_" + device_id + "&SUBSYS_16F310DE&REV_A1",
                         "PCI\\VEN_10DE&DEV_" + device_id};
  device.compatible_ids = {"PCI\\VEN_10DE&CC_030000"};
  // NVIDIA's own version is in the last five digits: 15.6094 gives 56094, read as 560.94.
  device.driver_version = "32.0.15.6094";
  device.provider = "NVIDIA";
  device.present = true;
  return device;
}

inline model::Inventory make_inventory(std::vector<model::Device> devices, std::uint32_t build = 22631) {
  model::Inventory inventory;
  // The system name stays Windows 11 whatever build is passed, so a case with build 19046 tests
  // the build number alone.
  inventory.machine = model::Machine{.manufacturer = "Maker",
                                     .model = "Desk",
                                     .os = "Microsoft Windows 11 Pro",
                                     .build = build,
                                     .architecture = "x64"};
  inventory.devices = std::move(devices);
  inventory.scanned_at = 1'700'000'000;
  return inventory;
}

// A lookupValueSearch list of (percent-encoded name, value) entries.
inline std::string lookup_list(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Names and values go into the XML unescaped, so callers must pass them percent-encoded.
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<LookupValueSearch>\r\n<LookupValues>\r\n";
  for (const auto& [name, value] : entries) {
    xml += "<LookupValue ParentID=\"1\"><Name>" + name + "</Name><Value>" + value + "</Value></LookupValue>\r\n";
  }
  return xml + "</LookupValues>\r\n</LookupValueSearch>\r\n";
}

// A driver-service answer offering 566.03 for a GeForce RTX 4090 on Windows 11, asked with these identifiers.
inline nlohmann::json driver_answer(std::uint32_t psid = 127, std::uint32_t pfid = 1022, std::uint32_t os_id = 135) {
  // The asked product comes second and with the NVIDIA prefix, so a reader has to search the list
  // and cope with both spellings.
  nlohmann::json series = nlohmann::json::array();
  series.push_back(
      {{"seriesname", "GeForce%20RTX%2040%20Series"},
       {"products", {{{"productName", "GeForce%20RTX%204080"}}, {{"productName", "NVIDIA%20GeForce%20RTX%204090"}}}}});
  // The extra pair of braces makes Request and IDS lists of one object, which is why tests reach
  // the download through index 0. Numbers and flags are written as strings.
  return {{"Success", "1"},
          {"Request",
           {{{"pfid", std::to_string(pfid)},
             {"psid", std::to_string(psid)},
             {"osID", std::to_string(os_id)},
             {"languageCode", "1033"},
             {"beta", "0"},
             {"isWHQL", "1"},
             {"theSystemIsDc", "1"},
             {"theUserRequestedCRD", "0"},
             {"numberOfResults", "1"}}}},
          {"IDS",
           {{{"downloadInfo",
              {{"Success", "1"},
               {"ID", "234567"},
               {"Version", "566.03"},
               {"IsBeta", "0"},
               {"IsWHQL", "1"},
               {"IsDC", "1"},
               {"IsCRD", "0"},
               {"IsActive", "1"},
               {"Is64Bit", "1"},
               {"IsFeaturePreview", "0"},
               {"IsEmailRequired", "0"},
               {"OSName", "Windows%2011"},
               {"ReleaseDateTime", "Thu%20Oct%2024%2C%202024"},
               {"DownloadURLFileSize", "682.66%20MB"},
               {"DownloadURL", kPackageUrl},
               {"series", series}}}}}}};
}

}  // namespace quillet::vendors::nvidia::testing_support
