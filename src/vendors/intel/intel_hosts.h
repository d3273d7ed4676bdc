#pragma once

// Intel's public web addresses that this source reaches, and what it
// registers with the shared download layer about its packages.

#include <string_view>

#include "downloads/package_sources.h"

namespace quillet::vendors::intel {
namespace hosts {

// Intel's driver-support data (the catalog archive at kIntelCatalogPath), its
// web site (driver pages) and the mirror its installers and archives come from.
inline constexpr std::string_view kIntelDsaDataHost = "dsadata.intel.com";
inline constexpr std::string_view kIntelCatalogPath = "/data/en";
inline constexpr std::string_view kIntelWebHost = "www.intel.com";
inline constexpr std::string_view kIntelDownloadMirrorHost = "downloadmirror.intel.com";

}  // namespace hosts

inline constexpr std::string_view kIntelDigestsText =
    "An Intel package needs Intel's published size and SHA-1, and only Intel publishes them here.";
inline constexpr std::string_view kIntelAnnouncedSizeText =
    "Intel's server announced a different size than Intel's catalog; no transfer was started.";
inline constexpr std::string_view kIntelDigestMismatchText =
    "The Intel package does not match the size and SHA-1 Intel publishes; it was not accepted.";
inline constexpr downloads::PublishedDigestTexts kIntelDigestTexts{
    .required = kIntelDigestsText, .announced_size = kIntelAnnouncedSizeText, .mismatch = kIntelDigestMismatchText};
// What verifying a package says in place of its contents, which the library does not read.
inline constexpr std::string_view kIntelNotInspected =
    "Intel package contents are not inspected by this library. The verified file remains inert; no extraction or "
    "installation is authorized.";

// The package host, the library offers ("vendor:intel:") and their address rule.
downloads::PackageSource intel_package_source();

}  // namespace quillet::vendors::intel
