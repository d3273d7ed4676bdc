#pragma once

// The vendors' public web addresses that the official sources reach, in one
// place. The download hosts of packages are in package_hosts.cpp.

#include <string_view>

namespace quillet::download::vendor_hosts {

// NVIDIA's web site: the lookup lists and the driver licence page.
inline constexpr std::string_view kNvidiaWebHost = "www.nvidia.com";
// NVIDIA's driver services: the driver query.
inline constexpr std::string_view kNvidiaDriverServicesHost = "gfwsl.geforce.com";
inline constexpr std::string_view kNvidiaLookupPath = "/Download/API/lookupValueSearch.aspx";
inline constexpr std::string_view kNvidiaDriverServicePath =
    "/services_toolkit/services/com/nvidia/services/AjaxDriverService.php";
inline constexpr std::string_view kNvidiaLicenseUrl = "https://www.nvidia.com/en-us/drivers/nvidia-license/";

// AMD's driver downloads answer only requests that name AMD's site as referrer.
inline constexpr std::string_view kAmdDriverDownloadHost = "drivers.amd.com";
inline constexpr std::string_view kAmdRootPageUrl = "https://www.amd.com/";

// AMD's web site: the chipset support page, release notes and licence, and the graphics pages.
inline constexpr std::string_view kAmdWebHost = "www.amd.com";
inline constexpr std::string_view kAmdWebRoot = "https://www.amd.com";
inline constexpr std::string_view kAmdDownloadRoot = "https://drivers.amd.com";
// Intel's driver-support data (the catalog archive at kIntelCatalogPath), its
// web site (driver pages) and the mirror its installers and archives come from.
inline constexpr std::string_view kIntelDsaDataHost = "dsadata.intel.com";
inline constexpr std::string_view kIntelCatalogPath = "/data/en";
inline constexpr std::string_view kIntelWebHost = "www.intel.com";
inline constexpr std::string_view kIntelDownloadMirrorHost = "downloadmirror.intel.com";

// The deployment catalogs of Dell, Lenovo and HP and the hosts their driver packs come from.
inline constexpr std::string_view kDellDownloadHost = "dl.dell.com";
inline constexpr std::string_view kDellDownloadsHost = "downloads.dell.com";
inline constexpr std::string_view kLenovoDownloadHost = "download.lenovo.com";
inline constexpr std::string_view kHpFtpHost = "ftp.hp.com";
inline constexpr std::string_view kHpExternalFtpHost = "ftp.ext.hp.com";
inline constexpr std::string_view kHpCloudCatalogHost = "hpia.hpcloud.hp.com";
inline constexpr std::string_view kDellCatalogUrl = "https://downloads.dell.com/catalog/DriverPackCatalog.cab";
inline constexpr std::string_view kLenovoCatalogUrl = "https://download.lenovo.com/cdrt/td/catalogv2.xml";
inline constexpr std::string_view kHpCatalogUrl =
    "https://hpia.hpcloud.hp.com/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab";

}  // namespace quillet::download::vendor_hosts
