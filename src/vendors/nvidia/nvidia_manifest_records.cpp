/*
 * Binds the members of the manifest records to the JSON keys they are written under, one strict
 * table per record type. InstallerDocuments is the outermost record: it holds the documents with
 * their nodes, the review of one sub-package and the issues, and the review in turn holds declared
 * files and support checks. The tables name keys and members and do no checking of their own, so
 * values that must agree have to agree before a record is written.
 */
#include "vendors/nvidia/nvidia_manifest_records.h"
#include "json/record.h"

namespace quillet::vendors::nvidia {

// The parent is an optional number, not a nested record, so a document's element tree is written
// as one flat list of nodes.
const json::RecordTable<ManifestNode> ManifestNode::json_table{"ManifestNode",
                                                               json::Strict,
                                                               json::field("parent", &ManifestNode::parent),
                                                               json::field("name", &ManifestNode::name),
                                                               json::field("attributes", &ManifestNode::attributes),
                                                               json::field("text", &ManifestNode::text)};

// `bytes` is a count and `sha256` is text; of the manifest's contents the record carries just the
// parsed nodes.
const json::RecordTable<ManifestDocument> ManifestDocument::json_table{"ManifestDocument",
                                                                       json::Strict,
                                                                       json::field("path", &ManifestDocument::path),
                                                                       json::field("sha256", &ManifestDocument::sha256),
                                                                       json::field("bytes", &ManifestDocument::bytes),
                                                                       json::field("nodes", &ManifestDocument::nodes)};

// Unlike in the declared file and support check records, `node` is optional here, so an issue can
// be written that points at no single element.
const json::RecordTable<ManifestIssue> ManifestIssue::json_table{
    "ManifestIssue",
    json::Strict,
    json::field("code", &ManifestIssue::code),
    json::field("manifestPath", &ManifestIssue::manifest_path),
    json::field("node", &ManifestIssue::node),
    json::field("reason", &ManifestIssue::reason)};

// `archivePath` may be absent while `archivePresent` always has a value; the table writes both as
// they stand and does not derive one from the other.
const json::RecordTable<ManifestDeclaredFile> ManifestDeclaredFile::json_table{
    "ManifestDeclaredFile",
    json::Strict,
    json::field("name", &ManifestDeclaredFile::name),
    json::field("archivePath", &ManifestDeclaredFile::archive_path),
    json::field("archivePresent", &ManifestDeclaredFile::archive_present),
    json::field("node", &ManifestDeclaredFile::node)};

// `evaluated` starts as false, so a check that is merely listed is written as not evaluated until
// code sets it.
const json::RecordTable<ManifestSupportCheck> ManifestSupportCheck::json_table{
    "ManifestSupportCheck",
    json::Strict,
    json::field("name", &ManifestSupportCheck::name),
    json::field("kind", &ManifestSupportCheck::kind),
    json::field("level", &ManifestSupportCheck::level),
    json::field("node", &ManifestSupportCheck::node),
    json::field("evaluated", &ManifestSupportCheck::evaluated)};

// The keys are camel case and the members snake case, so renaming a member leaves the output alone
// while changing a key's text changes it. The flags start as false, which makes an unfilled review
// claim nothing.
const json::RecordTable<InstallerManifestReview> InstallerManifestReview::json_table{
    "InstallerManifestReview",
    json::Strict,
    json::field("packageId", &InstallerManifestReview::package_id),
    json::field("version", &InstallerManifestReview::version),
    json::field("manifestPath", &InstallerManifestReview::manifest_path),
    json::field("sourceInfPath", &InstallerManifestReview::source_inf_path),
    json::field("sourceCatalogPath", &InstallerManifestReview::source_catalog_path),
    json::field("driverBinaryPath", &InstallerManifestReview::driver_binary_path),
    json::field("extensionPath", &InstallerManifestReview::extension_path),
    json::field("requiresPackages", &InstallerManifestReview::requires_packages),
    json::field("declaredFiles", &InstallerManifestReview::declared_files),
    json::field("supportChecks", &InstallerManifestReview::support_checks),
    json::field("installPhase", &InstallerManifestReview::install_phase),
    json::field("installInfName", &InstallerManifestReview::install_inf_name),
    json::field("setupSearchDeclared", &InstallerManifestReview::setup_search_declared),
    json::field("displayPackageDeclared", &InstallerManifestReview::display_package_declared),
    json::field("displaySourcePresent", &InstallerManifestReview::display_source_present),
    json::field("relocationDeclared", &InstallerManifestReview::relocation_declared),
    json::field("matchingHardwareDecision", &InstallerManifestReview::matching_hardware_decision),
    json::field("copyInfSatisfied", &InstallerManifestReview::copy_inf_satisfied)};

// `copyInfSatisfied` is also a key of the nested review: these are two separate values at two
// levels, and setting one does not set the other. `canInstall` is likewise written as stored, not
// worked out from the issues.
const json::RecordTable<InstallerDocuments> InstallerDocuments::json_table{
    "InstallerDocuments",
    json::Strict,
    json::field("documents", &InstallerDocuments::documents),
    json::field("ppc", &InstallerDocuments::ppc),
    json::field("issues", &InstallerDocuments::issues),
    json::field("conditionEvaluationComplete", &InstallerDocuments::condition_evaluation_complete),
    json::field("copyInfSatisfied", &InstallerDocuments::copy_inf_satisfied),
    json::field("canInstall", &InstallerDocuments::can_install)};

}  // namespace quillet::vendors::nvidia
