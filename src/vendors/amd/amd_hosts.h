#pragma once

// AMD's public web addresses that its sources reach, and what they register
// with the shared download layer about their packages.

#include <string_view>

#include "downloads/package_sources.h"

namespace quillet::vendors::amd {
namespace hosts {

// AMD's driver downloads answer only requests that name AMD's site as referrer.
inline constexpr std::string_view kAmdDriverDownloadHost = "drivers.amd.com";
inline constexpr std::string_view kAmdRootPageUrl = "https://www.amd.com/";

// AMD's web site: the chipset support page, release notes and licence, and the graphics pages.
inline constexpr std::string_view kAmdWebHost = "www.amd.com";
inline constexpr std::string_view kAmdWebRoot = "https://www.amd.com";
inline constexpr std::string_view kAmdDownloadRoot = "https://drivers.amd.com";

}  // namespace hosts

// The manufacturer AMD's offers name, under which its package source and content check are registered.
inline constexpr std::string_view kAmdPackageManufacturer = "AMD";

inline constexpr std::string_view kAmdChannelText = "The AMD package channel and identity disagree.";
// What verifying a chipset package says in place of its contents, which the library does not read.
inline constexpr std::string_view kAmdChipsetNotInspected =
    "AMD package contents are not inspected by this library. The verified file remains inert; no extraction or "
    "installation is authorized.";

// The package host with its referrer, the chipset and graphics library offers
// ("vendor:amd-chipset:", "vendor:amd-graphics:") and their address rule.
downloads::PackageSource amd_package_source();

}  // namespace quillet::vendors::amd
