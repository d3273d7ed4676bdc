/*
 * Binds the fields of the package review records to the JSON keys they are stored and sent under.
 * Each table pairs a key with a member pointer, so a member can be renamed freely, while a changed
 * key changes the written form.
 */
#include "catalog_readers/review_records.h"

namespace quillet::catalog_readers {

// Describes one file; CatalogSignature holds a list of these under its "files" key.
const json::RecordTable<PackageFileCheck> PackageFileCheck::json_table{
    "PackageFileCheck",
    json::Strict,
    json::field("relativeName", &PackageFileCheck::relative_name),
    json::field("bytes", &PackageFileCheck::bytes),
    json::field("sha256", &PackageFileCheck::sha256),
    json::field("catalogMemberVerified", &PackageFileCheck::catalog_member_verified)};

const json::RecordTable<InfFinding> InfFinding::json_table{
    "InfFinding", json::Strict, json::field("section", &InfFinding::section),
    json::field("directive", &InfFinding::directive), json::field("reason", &InfFinding::reason)};

// The findings are written as a list of InfFinding records, whose table stands just above.
const json::RecordTable<InfReview> InfReview::json_table{
    "InfReview",
    json::Strict,
    json::field("selectedSection", &InfReview::selected_section),
    json::field("className", &InfReview::class_name),
    json::field("classGuid", &InfReview::class_guid),
    json::field("findings", &InfReview::findings),
    json::field("withinMinimalInfSubset", &InfReview::within_minimal_inf_subset),
    json::field("liveEffectsReviewRequired", &InfReview::live_effects_review_required),
    json::field("analysisError", &InfReview::analysis_error)};

// Embeds file checks and an INF review, so it stands below both of their tables: dynamic
// initialization inside one source file runs from top to bottom.
const json::RecordTable<CatalogSignature> CatalogSignature::json_table{
    "CatalogSignature",
    json::Strict,
    json::field("catalogName", &CatalogSignature::catalog_name),
    json::field("catalogSigner", &CatalogSignature::catalog_signer),
    json::field("authenticated", &CatalogSignature::authenticated),
    json::field("authenticationError", &CatalogSignature::authentication_error),
    json::field("files", &CatalogSignature::files),
    json::field("totalBytes", &CatalogSignature::total_bytes),
    json::field("currentWindowsPolicyVerified", &CatalogSignature::current_windows_policy_verified),
    json::field("recordedBackupMatchVerified", &CatalogSignature::recorded_backup_match_verified),
    json::field("effects", &CatalogSignature::effects),
    json::field("canRestore", &CatalogSignature::can_restore)};

const json::RecordTable<PackageScanIssue> PackageScanIssue::json_table{
    "PackageScanIssue", json::Strict, json::field("infPath", &PackageScanIssue::inf_path),
    json::field("deviceId", &PackageScanIssue::device_id), json::field("reason", &PackageScanIssue::reason)};

// The compatibility value is JSON that was already written elsewhere. This table names only its
// key and knows nothing of the fields inside it.
const json::RecordTable<PackageScanMatch> PackageScanMatch::json_table{
    "PackageScanMatch",
    json::Strict,
    json::field("infPath", &PackageScanMatch::inf_path),
    json::field("infIndex", &PackageScanMatch::inf_index),
    json::field("catalogIndex", &PackageScanMatch::catalog_index),
    json::field("compatibility", &PackageScanMatch::compatibility)};

const json::RecordTable<PayloadEntry> PayloadEntry::json_table{
    "PayloadEntry", json::Strict, json::field("path", &PayloadEntry::path),
    json::field("directory", &PayloadEntry::directory), json::field("bytes", &PayloadEntry::bytes)};

}  // namespace quillet::catalog_readers
