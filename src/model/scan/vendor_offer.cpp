/*
 * Defines the JSON tables through which the two vendor offer records are written. Each row ties a
 * key to a member, and the rows' order is the order of the keys in the output, so the tables, not
 * the structs, fix the written form.
 */
#include "model/scan/vendor_offer.h"
#include "json/record.h"

namespace quillet::model {

// A member can be renamed freely, but changing a key or moving a row changes the compact text and
// with it the identities built on it. Of these values only the two installed versions can be null.
const json::RecordTable<VendorUpdateOffer> VendorUpdateOffer::json_table{
    "VendorUpdateOffer",
    json::Strict,
    json::field("id", &VendorUpdateOffer::id),
    json::field("vendor", &VendorUpdateOffer::vendor),
    json::field("deviceIds", &VendorUpdateOffer::device_ids),
    json::field("deviceNames", &VendorUpdateOffer::device_names),
    json::field("title", &VendorUpdateOffer::title),
    json::field("installedVersion", &VendorUpdateOffer::installed_version),
    json::field("installedDisplayVersion", &VendorUpdateOffer::installed_display_version),
    json::field("availableVersion", &VendorUpdateOffer::available_version),
    json::field("versionStatus", &VendorUpdateOffer::version_status),
    json::field("channel", &VendorUpdateOffer::channel),
    json::field("releaseDate", &VendorUpdateOffer::release_date),
    json::field("metadataUrl", &VendorUpdateOffer::metadata_url),
    json::field("packageUrl", &VendorUpdateOffer::package_url),
    json::field("licenseUrl", &VendorUpdateOffer::license_url),
    json::field("sizeDisplay", &VendorUpdateOffer::size_display),
    json::field("hardwareMatch", &VendorUpdateOffer::hardware_match),
    json::field("osMatch", &VendorUpdateOffer::os_match),
    json::field("canDownload", &VendorUpdateOffer::can_download),
    json::field("canInstall", &VendorUpdateOffer::can_install),
    json::field("caveats", &VendorUpdateOffer::caveats),
    json::field("checkedAt", &VendorUpdateOffer::checked_at)};

// Shares key names with the table above but not their types: `releaseDate` can be null here and is
// plain text there, and the size is an optional number of bytes instead of display text.
const json::RecordTable<VendorOffer> VendorOffer::json_table{
    "VendorOffer",
    json::Strict,
    json::field("id", &VendorOffer::id),
    json::field("vendor", &VendorOffer::vendor),
    json::field("title", &VendorOffer::title),
    json::field("version", &VendorOffer::version),
    json::field("releaseDate", &VendorOffer::release_date),
    json::field("metadataUrl", &VendorOffer::metadata_url),
    json::field("packageUrl", &VendorOffer::package_url),
    json::field("metadataSha256", &VendorOffer::metadata_sha256),
    json::field("sizeBytes", &VendorOffer::size_bytes),
    json::field("format", &VendorOffer::format),
    json::field("applicability", &VendorOffer::applicability),
    json::field("trust", &VendorOffer::trust),
    json::field("canDownload", &VendorOffer::can_download),
    json::field("note", &VendorOffer::note)};

}  // namespace quillet::model
