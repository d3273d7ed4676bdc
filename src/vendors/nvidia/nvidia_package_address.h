#pragma once

// The one rule for where an NVIDIA driver package may come from: an approved
// NVIDIA download host and the exact Game Ready DCH file of the reviewed
// version, desktop or notebook. The lookup answer is held to it, and so is
// every address and redirect target of the download.

#include <string_view>

#include "base/result.h"
#include "downloads/package_hosts.h"
#include "downloads/package_sources.h"

namespace quillet::vendors::nvidia {

// The manufacturer NVIDIA's offers name, under which its package source and content check are registered.
inline constexpr std::string_view kNvidiaPackageManufacturer = "NVIDIA";
inline constexpr std::string_view kNotebookPackageMarker = "-notebook-win10-win11-64bit-international-dch-whql.exe";

// True when the address names the notebook package.
bool is_nvidia_notebook_package(std::string_view address);

// The manufacturer name and the hosts NVIDIA's packages come from, as the source registers them.
downloads::PackageSource nvidia_package_hosts();

// The parsed address when it is the reviewed package of `version`.
Result<downloads::PackageUrl> check_nvidia_package_address(std::string_view address, std::string_view version,
                                                           bool notebook);

}  // namespace quillet::vendors::nvidia
