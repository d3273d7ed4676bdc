#pragma once

// Where the Dell, Lenovo and HP deployment catalogs and their driver packs may
// come from. Each rule only answers; none touches the network. The program-wide
// package host rule they sit beside is downloads::approved_package_host.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/package_hosts.h"
#include "formats/url.h"

namespace quillet::vendors::oem {

// The vendor words of the three deployment catalogs, compared exactly.
inline constexpr std::string_view kDellVendor = "Dell";
inline constexpr std::string_view kLenovoVendor = "Lenovo";
inline constexpr std::string_view kHpVendor = "HP";

// The texts of VendorOffer::trust that the catalogs give their offers.
namespace pack_trust {
inline constexpr std::string_view kHttpsMetadataOnly = "https-metadata-only";
inline constexpr std::string_view kDellSignedMetadata = "dell-signed-metadata";
inline constexpr std::string_view kHpSignedMetadata = "hp-signed-metadata";
}  // namespace pack_trust

inline constexpr std::size_t kMaxOemPackageUrlBytes = 4'096;

inline constexpr std::string_view kInvalidOemPackageUrlText = "Invalid OEM package URL";
inline constexpr std::string_view kOemPackageOutsideText =
    "The OEM package URL is outside approved HTTPS package locations.";
inline constexpr std::string_view kInvalidMetadataUrlText = "Invalid metadata URL";
inline constexpr std::string_view kOemMetadataNotApprovedText = "The OEM metadata address is not approved.";

// The statuses of an answer that names another address: the catalog fetch and
// the pack transfer follow one only under the rules here.
inline constexpr int kFirstRedirectStatus = 300;
inline constexpr int kLastRedirectStatus = 399;

// The catalog paths, fixed whatever the host.
inline constexpr std::string_view kLenovoCatalogPath = "/cdrt/td/catalogv2.xml";
inline constexpr std::string_view kDellCatalogPath = "/catalog/DriverPackCatalog.cab";
inline constexpr std::string_view kHpFtpCatalogPath = "/pub/caps-softpaq/cmit/HPClientDriverPackCatalog.cab";
inline constexpr std::string_view kHpCloudCatalogPath = "/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab";

// A deployment pack's address: an "https" address on port 443 without user
// name, password, query or fragment, of at most 4,096 bytes, whose path ends in
// ".cab" or ".exe" (any case), at the vendor's pack location: Dell's download
// hosts with any path, Lenovo's download host under "/pccbbs/", HP's FTP hosts
// with a SoftPaq path.
Result<downloads::PackageUrl> check_oem_package_url(std::string_view vendor, std::string_view url);

// The SoftPaq name ("sp" and its number) of a path "/pub/softpaq/sp<low>-<high>/sp<number>.exe"
// whose three numbers have 5 to 8 digits, with <high> - <low> below 500 and
// <number> between them; nothing for any other path.
std::optional<std::string> hp_softpaq_path_name(std::string_view path);

// One of the four catalog addresses, as an "https" address on port 443 without
// user name, password, query or fragment.
Result<formats::Url> check_oem_metadata_url(std::string_view url);

// The path as the parser writes it.
std::string url_path(const formats::Url& url);

}  // namespace quillet::vendors::oem
