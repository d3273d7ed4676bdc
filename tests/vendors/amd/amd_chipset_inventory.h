#pragma once

// The Ryzen desktops the chipset check is asked about: a processor of either
// family, AMD chipset devices at given driver versions, and one Windows 11 PC
// with an older and a newer SMBus device beside the other components.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/scan/inventory.h"

namespace quillet::vendors::amd::testing_support {

inline constexpr std::string_view kRyzen7000Id = "ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97";
inline constexpr std::string_view kRyzen9000Id = "ACPI\\AuthenticAMD_-_AMD64_Family_26_Model_68";

inline model::Device processor(std::string name = "AMD Ryzen 7 7800X3D 8-Core Processor",
                               std::string id = std::string(kRyzen7000Id)) {
  return model::Device{.id = "ACPI\\AUTHENTICAMD\\0",
                       .name = std::move(name),
                       .device_class = "Processor",
                       .hardware_ids = {std::move(id)}};
}

inline model::Device chipset_device(std::string id, std::string device_class, std::vector<std::string> hardware_ids,
                                    std::string version) {
  return model::Device{.id = std::move(id),
                       .name = "AMD chipset device",
                       .device_class = std::move(device_class),
                       .manufacturer = "Advanced Micro Devices, Inc.",
                       .hardware_ids = std::move(hardware_ids),
                       .driver_version = std::move(version),
                       .provider = "Advanced Micro Devices, Inc.",
                       .is_signed = true};
}

inline model::Device smbus(std::string id, std::string version) {
  return chipset_device(std::move(id), "System",
                        {"PCI\\VEN_1022&DEV_790B&SUBSYS_88771043&REV_71", "PCI\\VEN_1022&DEV_790B&CC_0C0500"},
                        std::move(version));
}

inline model::Inventory inventory(std::vector<model::Device> devices, std::string os = "Microsoft Windows 11 Pro",
                                  std::uint32_t build = 22631, std::string architecture = "X64") {
  return model::Inventory{.machine = {.manufacturer = "Micro-Star International Co., Ltd.",
                                      .model = "MS-7D78",
                                      .os = std::move(os),
                                      .build = build,
                                      .architecture = std::move(architecture)},
                          .devices = std::move(devices),
                          .scanned_at = 1'700'000'000};
}

// A Windows 11 PC with a Ryzen 7 7800X3D: two SMBus devices (one older than
// AMD's release, one newer), a current PSP and a GPIO2 device whose version has
// three parts.
inline model::Inventory ryzen_pc() {
  return inventory({processor(), chipset_device("ACPI\\AMDI0030\\0", "System", {"ACPI\\AMDI0030"}, "2.2.0"),
                    smbus("PCI\\SMBUS\\OLD", "5.12.0.38"), smbus("PCI\\SMBUS\\NEW", "5.12.1.0"),
                    chipset_device("PCI\\PSP\\0", "SecurityDevices", {"PCI\\VEN_1022&DEV_1649"}, "5.39.0.0")});
}

}  // namespace quillet::vendors::amd::testing_support
