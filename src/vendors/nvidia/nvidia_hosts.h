#pragma once

// NVIDIA's public web addresses that this source reaches, and what it
// registers with the shared download layer about its packages.

#include <string_view>

#include "downloads/package_sources.h"

namespace quillet::vendors::nvidia {
namespace hosts {

// NVIDIA's web site: the lookup lists and the driver licence page.
inline constexpr std::string_view kNvidiaWebHost = "www.nvidia.com";
// NVIDIA's driver services: the driver query.
inline constexpr std::string_view kNvidiaDriverServicesHost = "gfwsl.geforce.com";
inline constexpr std::string_view kNvidiaLookupPath = "/Download/API/lookupValueSearch.aspx";
inline constexpr std::string_view kNvidiaDriverServicePath =
    "/services_toolkit/services/com/nvidia/services/AjaxDriverService.php";
inline constexpr std::string_view kNvidiaLicenseUrl = "https://www.nvidia.com/en-us/drivers/nvidia-license/";

}  // namespace hosts

inline constexpr std::string_view kHdAudioBundleText = "The HD Audio offer does not match its reviewed bundle.";
inline constexpr std::string_view kVirtualAudioBundleText =
    "The Virtual Audio offer is outside its exact reviewed bundle profile.";

// The package hosts, the library offers ("vendor:nvidia:") and their address rule.
downloads::PackageSource nvidia_package_source();

}  // namespace quillet::vendors::nvidia
