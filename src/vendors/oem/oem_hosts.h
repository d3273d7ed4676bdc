#pragma once

// The deployment catalogs of Dell, Lenovo and HP, the hosts their driver packs
// come from, and what each registers with the shared download layer.

#include <string_view>

#include "downloads/package_sources.h"

namespace quillet::vendors::oem {
namespace hosts {

inline constexpr std::string_view kDellDownloadHost = "dl.dell.com";
inline constexpr std::string_view kDellDownloadsHost = "downloads.dell.com";
inline constexpr std::string_view kLenovoDownloadHost = "download.lenovo.com";
inline constexpr std::string_view kHpFtpHost = "ftp.hp.com";
inline constexpr std::string_view kHpExternalFtpHost = "ftp.ext.hp.com";
inline constexpr std::string_view kHpCloudCatalogHost = "hpia.hpcloud.hp.com";
// Each vendor's catalog address, the `metadataUrl` of its offers too.
inline constexpr std::string_view kDellCatalogUrl = "https://downloads.dell.com/catalog/DriverPackCatalog.cab";
inline constexpr std::string_view kLenovoCatalogUrl = "https://download.lenovo.com/cdrt/td/catalogv2.xml";
inline constexpr std::string_view kHpCatalogUrl =
    "https://hpia.hpcloud.hp.com/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab";

}  // namespace hosts

// The package hosts of each maker's catalog packages ("Dell", "Lenovo", "HP").
downloads::PackageSource dell_package_source();
downloads::PackageSource lenovo_package_source();
downloads::PackageSource hp_package_source();

}  // namespace quillet::vendors::oem
