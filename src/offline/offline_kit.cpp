/*
 * Binds the four offline kit answer types to their JSON form, with one table per type pairing each
 * key with a pointer to the member that holds it. The types nest: an inspection carries a
 * KitCheck, and both KitCheck and OfflineKitReview carry lists of KitPackage, so a changed package
 * key shows in all three answers. The tables are defined here because the header includes only
 * json/record_fwd.h, which leaves json/record.h to this source.
 */
#include "offline/offline_kit.h"
#include "json/record.h"

namespace quillet::offline {

// The quoted key is the wire name and the pointer the C++ name, so renaming a member leaves the
// JSON alone while editing a string changes it.
const json::RecordTable<KitPackage> KitPackage::json_table{
    "KitPackage",
    json::Strict,
    json::field("packageId", &KitPackage::package_id),
    json::field("name", &KitPackage::name),
    json::field("vendor", &KitPackage::vendor),
    json::field("version", &KitPackage::version),
    json::field("sizeBytes", &KitPackage::size_bytes),
    json::field("deviceNames", &KitPackage::device_names),
    json::field("hardwareMatchRanks", &KitPackage::hardware_match_ranks)};

// Export and staging answer with this record directly, and an inspection embeds it.
const json::RecordTable<KitCheck> KitCheck::json_table{
    "KitCheck",
    json::Strict,
    json::field("directory", &KitCheck::directory),
    json::field("checkedAt", &KitCheck::checked_at),
    json::field("targetModel", &KitCheck::target_model),
    json::field("targetConfigurationSha256", &KitCheck::target_configuration_sha256),
    json::field("catalogSequence", &KitCheck::catalog_sequence),
    json::field("catalogExpiresAt", &KitCheck::catalog_expires_at),
    json::field("packages", &KitCheck::packages),
    json::field("totalBytes", &KitCheck::total_bytes),
    json::field("status", &KitCheck::status),
    json::field("canInstall", &KitCheck::can_install),
    json::field("warnings", &KitCheck::warnings)};

// The KitPackage list is keyed "candidates" here but "packages" in KitCheck, so a reader cannot
// share one key for both.
const json::RecordTable<OfflineKitReview> OfflineKitReview::json_table{
    "OfflineKitReview",
    json::Strict,
    json::field("id", &OfflineKitReview::id),
    json::field("createdAt", &OfflineKitReview::created_at),
    json::field("expiresAt", &OfflineKitReview::expires_at),
    json::field("targetModel", &OfflineKitReview::target_model),
    json::field("targetOs", &OfflineKitReview::target_os),
    json::field("architecture", &OfflineKitReview::architecture),
    json::field("targetConfigurationSha256", &OfflineKitReview::target_configuration_sha256),
    json::field("catalogSequence", &OfflineKitReview::catalog_sequence),
    json::field("catalogExpiresAt", &OfflineKitReview::catalog_expires_at),
    json::field("deviceCount", &OfflineKitReview::device_count),
    json::field("matchedDeviceCount", &OfflineKitReview::matched_device_count),
    json::field("candidates", &OfflineKitReview::candidates),
    json::field("warnings", &OfflineKitReview::warnings)};

// The check stays nested, so its folder is found at report.directory and not beside the id.
const json::RecordTable<OfflineKitInspection> OfflineKitInspection::json_table{
    "OfflineKitInspection", json::Strict, json::field("id", &OfflineKitInspection::id),
    json::field("report", &OfflineKitInspection::report)};

}  // namespace quillet::offline
