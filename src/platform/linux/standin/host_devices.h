#pragma once

// This computer's own hardware as Windows would show it: the PCI and USB devices
// under /sys with Windows hardware and compatible IDs, beside the ACPI, ROOT and
// device-tree devices every PC has, and the machine facts of /sys/class/dmi/id.
// Used to make the default machine root. Devices Windows drives out of the box
// (bridges, USB controllers and hubs, standard storage and common network
// controllers) carry Windows' own driver; the rest are driverless, with no setup
// class, until a driver is installed.

#include <filesystem>

#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {

// `sys` is the sysfs mount ("/sys"); missing folders give no devices.
DeviceTree read_host_devices(const std::filesystem::path& sys);
MachineFacts read_host_machine(const std::filesystem::path& sys);

}  // namespace quillet::platform
