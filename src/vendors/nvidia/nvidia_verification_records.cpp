/*
 * Defines the JSON tables of the verification records, pairing each key with a pointer to the
 * member it stands for. The compiler catches a renamed or removed member, but not a mistyped key
 * or a member left out of its table. The keys are the contract with whoever reads the answer, so
 * renaming one changes that contract even when the C++ member keeps its name.
 */
#include "vendors/nvidia/nvidia_verification_records.h"

namespace quillet::vendors::nvidia {

// Ties a reason to one INF and one device, so a problem with one pair can be told apart from the
// others.
const json::RecordTable<PreflightIssue> PreflightIssue::json_table{
    "PreflightIssue", json::Strict, json::field("infPath", &PreflightIssue::inf_path),
    json::field("deviceId", &PreflightIssue::device_id), json::field("reason", &PreflightIssue::reason)};

// bindings_hold relies on the two digests, the publisher and the membership flag of this record.
// The digests identify the exact bytes, which the indexes alone cannot do.
const json::RecordTable<InfCatalogEvidence> InfCatalogEvidence::json_table{
    "InfCatalogEvidence",
    json::Strict,
    json::field("infIndex", &InfCatalogEvidence::inf_index),
    json::field("catalogIndex", &InfCatalogEvidence::catalog_index),
    json::field("infSha256", &InfCatalogEvidence::inf_sha256),
    json::field("catalogSha256", &InfCatalogEvidence::catalog_sha256),
    json::field("publisher", &InfCatalogEvidence::publisher),
    json::field("catalogMembershipVerified", &InfCatalogEvidence::catalog_membership_verified),
    json::field("canInstall", &InfCatalogEvidence::can_install)};

// The counterpart of InfCatalogEvidence for a payload file: the catalog digest, publisher and both
// flags use the same keys, but the file is named by its archive path and carries its own size and
// digest.
const json::RecordTable<PayloadFileEvidence> PayloadFileEvidence::json_table{
    "PayloadFileEvidence",
    json::Strict,
    json::field("archivePath", &PayloadFileEvidence::archive_path),
    json::field("bytes", &PayloadFileEvidence::bytes),
    json::field("sha256", &PayloadFileEvidence::sha256),
    json::field("catalogSha256", &PayloadFileEvidence::catalog_sha256),
    json::field("publisher", &PayloadFileEvidence::publisher),
    json::field("catalogMembershipVerified", &PayloadFileEvidence::catalog_membership_verified),
    json::field("canInstall", &PayloadFileEvidence::can_install)};

// The examined counts let a reader tell a scan that found no match from one that had nothing to
// look at.
const json::RecordTable<PackageScanSummary> PackageScanSummary::json_table{
    "PackageScanSummary",
    json::Strict,
    json::field("packageRevision", &PackageScanSummary::package_revision),
    json::field("scannedAt", &PackageScanSummary::scanned_at),
    json::field("filesExamined", &PackageScanSummary::files_examined),
    json::field("devicesExamined", &PackageScanSummary::devices_examined),
    json::field("matches", &PackageScanSummary::matches),
    json::field("issues", &PackageScanSummary::issues),
    json::field("canInstall", &PackageScanSummary::can_install)};

// fileCount and totalBytes are members of their own beside files. Nothing in the table makes them
// agree with the list, so the code that fills the record has to keep them in step.
const json::RecordTable<PayloadProfile> PayloadProfile::json_table{
    "PayloadProfile",
    json::Strict,
    json::field("checkedAt", &PayloadProfile::checked_at),
    json::field("fileCount", &PayloadProfile::file_count),
    json::field("totalBytes", &PayloadProfile::total_bytes),
    json::field("profileSha256", &PayloadProfile::profile_sha256),
    json::field("files", &PayloadProfile::files),
    json::field("remainingBlockerCount", &PayloadProfile::remaining_blocker_count),
    json::field("temporaryFilesRemoved", &PayloadProfile::temporary_files_removed),
    json::field("installClosureVerified", &PayloadProfile::install_closure_verified),
    json::field("canInstall", &PayloadProfile::can_install)};

// The manifest and the secondary catalog evidence each have their own error key, so a failure in
// one can be reported while the other still carries its result.
const json::RecordTable<InstallerMetadata> InstallerMetadata::json_table{
    "InstallerMetadata",
    json::Strict,
    json::field("extractedFiles", &InstallerMetadata::extracted_files),
    json::field("extractedBytes", &InstallerMetadata::extracted_bytes),
    json::field("manifest", &InstallerMetadata::manifest),
    json::field("manifestError", &InstallerMetadata::manifest_error),
    json::field("secondaryCatalogEvidence", &InstallerMetadata::secondary_catalog_evidence),
    json::field("secondaryCatalogError", &InstallerMetadata::secondary_catalog_error)};

// Results and errors again travel side by side, for the catalog, the install profiles, the
// installer metadata and the preflight. A reader should look at both keys of a pair, since an
// absent or short result may be explained by its error key. A new stage needs both entries here to
// report its failures the same way.
const json::RecordTable<NvidiaMetadataVerification> NvidiaMetadataVerification::json_table{
    "NvidiaMetadataVerification",
    json::Strict,
    json::field("extractedFiles", &NvidiaMetadataVerification::extracted_files),
    json::field("extractedBytes", &NvidiaMetadataVerification::extracted_bytes),
    json::field("analysis", &NvidiaMetadataVerification::analysis),
    json::field("catalogError", &NvidiaMetadataVerification::catalog_error),
    json::field("catalogEvidence", &NvidiaMetadataVerification::catalog_evidence),
    json::field("installProfiles", &NvidiaMetadataVerification::install_profiles),
    json::field("installProfileErrors", &NvidiaMetadataVerification::install_profile_errors),
    json::field("installerMetadata", &NvidiaMetadataVerification::installer_metadata),
    json::field("installerMetadataError", &NvidiaMetadataVerification::installer_metadata_error),
    json::field("installationPreflight", &NvidiaMetadataVerification::installation_preflight),
    json::field("installationPreflightErrors", &NvidiaMetadataVerification::installation_preflight_errors)};

}  // namespace quillet::vendors::nvidia
