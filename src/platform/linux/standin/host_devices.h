#pragma once

// This computer's own hardware as Windows would name it: the PCI and USB devices
// under /sys with Windows hardware and compatible IDs, and the machine facts of
// /sys/class/dmi/id. Used to make the default machine root; no driver is bound.

#include <filesystem>

#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {

// `sys` is the sysfs mount ("/sys"); missing folders give no devices.
DeviceTree read_host_devices(const std::filesystem::path& sys);
MachineFacts read_host_machine(const std::filesystem::path& sys);

}  // namespace quillet::platform
