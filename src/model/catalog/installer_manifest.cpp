/*
 * Supplies the JSON tables for the records of an inspected installer package and derives findings
 * from its manifests. relocation_declared looks through the parsed nodes for one particular file
 * copy, while manifest_issues turns unresolved includes and absent files into a list of issues,
 * after two that it reports for every package. Both read parsed documents passed in by the caller,
 * change nothing in them and share no state, so they can be called in either order.
 */
#include "model/catalog/installer_manifest.h"

#include <algorithm>

namespace quillet::model {

const json::EnumTable<CompressionMethod>& json_texts(CompressionMethod) {
  static const json::EnumTable<CompressionMethod> table{
      {CompressionMethod::Plain, "plain"}, {CompressionMethod::Lzma, "lzma"}, {CompressionMethod::Lzma2, "lzma2"}};
  return table;
}

// The strings are the names used in the JSON and are independent of the member names. A member
// added to the struct reaches the JSON only through an entry here, and the same holds for the
// tables below.
const json::RecordTable<PackageInspection> PackageInspection::json_table{
    "PackageInspection",
    json::Strict,
    json::field("format", &PackageInspection::format),
    json::field("fileBytes", &PackageInspection::file_bytes),
    json::field("peMachine", &PackageInspection::pe_machine),
    json::field("archiveOffset", &PackageInspection::archive_offset),
    json::field("archiveBytes", &PackageInspection::archive_bytes),
    json::field("certificateTableOffset", &PackageInspection::certificate_table_offset),
    json::field("certificateTableBytes", &PackageInspection::certificate_table_bytes),
    json::field("nextHeaderBytes", &PackageInspection::next_header_bytes),
    json::field("headerEncoding", &PackageInspection::header_encoding),
    json::field("declaredDecodedHeaderBytes", &PackageInspection::declared_decoded_header_bytes),
    json::field("declaredDictionaryBytes", &PackageInspection::declared_dictionary_bytes),
    json::field("entriesInspected", &PackageInspection::entries_inspected),
    json::field("payloadsVerified", &PackageInspection::payloads_verified)};

const json::RecordTable<ManifestNode> ManifestNode::json_table{"ManifestNode",
                                                               json::Strict,
                                                               json::field("parent", &ManifestNode::parent),
                                                               json::field("name", &ManifestNode::name),
                                                               json::field("attributes", &ManifestNode::attributes),
                                                               json::field("text", &ManifestNode::text)};

// The nodes of a document form one flat list, and manifest_issues refers to a node by its position
// in it. Reordering or filtering the list after the issues are made would leave them pointing at
// other nodes.
const json::RecordTable<ManifestDocument> ManifestDocument::json_table{"ManifestDocument",
                                                                       json::Strict,
                                                                       json::field("path", &ManifestDocument::path),
                                                                       json::field("sha256", &ManifestDocument::sha256),
                                                                       json::field("bytes", &ManifestDocument::bytes),
                                                                       json::field("nodes", &ManifestDocument::nodes)};

// The node is optional: a finding about a manifest as a whole, such as the two fixed ones in
// manifest_issues, carries none.
const json::RecordTable<ManifestIssue> ManifestIssue::json_table{
    "ManifestIssue",
    json::Strict,
    json::field("code", &ManifestIssue::code),
    json::field("manifestPath", &ManifestIssue::manifest_path),
    json::field("node", &ManifestIssue::node),
    json::field("reason", &ManifestIssue::reason)};

// manifest_issues reads archivePresent to decide whether a file is reported, and copies name and
// node into the issue.
const json::RecordTable<ManifestDeclaredFile> ManifestDeclaredFile::json_table{
    "ManifestDeclaredFile",
    json::Strict,
    json::field("name", &ManifestDeclaredFile::name),
    json::field("archivePath", &ManifestDeclaredFile::archive_path),
    json::field("archivePresent", &ManifestDeclaredFile::archive_present),
    json::field("node", &ManifestDeclaredFile::node)};

const json::RecordTable<ManifestSupportCheck> ManifestSupportCheck::json_table{
    "ManifestSupportCheck",
    json::Strict,
    json::field("name", &ManifestSupportCheck::name),
    json::field("kind", &ManifestSupportCheck::kind),
    json::field("level", &ManifestSupportCheck::level),
    json::field("node", &ManifestSupportCheck::node),
    json::field("evaluated", &ManifestSupportCheck::evaluated)};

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

// The key copyInfSatisfied also occurs in InstallerManifestReview, where it is tied to a separate
// member, so a change to one does not carry over to the other.
const json::RecordTable<InstallerDocuments> InstallerDocuments::json_table{
    "InstallerDocuments",
    json::Strict,
    json::field("documents", &InstallerDocuments::documents),
    json::field("ppc", &InstallerDocuments::ppc),
    json::field("issues", &InstallerDocuments::issues),
    json::field("conditionEvaluationComplete", &InstallerDocuments::condition_evaluation_complete),
    json::field("copyInfSatisfied", &InstallerDocuments::copy_inf_satisfied),
    json::field("canInstall", &InstallerDocuments::can_install)};

namespace {

// Takes its text by value, so the attribute in the node keeps its own spelling. Only the
// separators change: letter case stays, and two backslashes in a row become two slashes.
std::string with_forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Uses find because operator[] cannot be used on a const map and would insert the missing name. An
// absent attribute and an empty one look the same to the caller.
std::string attribute_or_empty(const ManifestNode& node, const std::string& name) {
  auto found = node.attributes.find(name);
  return found == node.attributes.end() ? std::string() : found->second;
}

}  // namespace

// One node must carry both paths, and the first that does ends the search. Source "PPC\nvppc.inf"
// with target "Display.Driver\nvppc.inf" matches once the slashes are turned; the same paths
// swapped, or in other letter case, do not. The node's parent and text are not consulted, so the
// result tells that the copy is declared, not under which conditions it runs. Without documents
// the result is false.
bool relocation_declared(const std::vector<ManifestDocument>& documents) {
  for (const ManifestDocument& document : documents) {
    for (const ManifestNode& node : document.nodes) {
      if (node.name != "copyFile") {
        continue;
      }
      auto source = node.attributes.find("source");
      auto target = node.attributes.find("target");
      // Both iterators are tested before either is dereferenced; the order of these conditions
      // matters, because a copyFile node may lack one of the attributes.
      if (source != node.attributes.end() && target != node.attributes.end() &&
          with_forward_slashes(source->second) == "PPC/nvppc.inf" &&
          with_forward_slashes(target->second) == "Display.Driver/nvppc.inf") {
        return true;
      }
    }
  }
  return false;
}

// The result has a fixed order: two general issues, then includes in document and node order, then
// absent files in the order the review declares them. Three include nodes and one absent file give
// 2 + 3 + 1 = 6 issues. Repeats are not merged, so the same include in two documents is reported
// twice, told apart by manifest_path.
std::vector<ManifestIssue> manifest_issues(const std::vector<ManifestDocument>& documents,
                                           const InstallerManifestReview& ppc) {
  // These two are added whatever the arguments hold, so the list is never empty, and their paths
  // are fixed texts rather than paths looked up in documents.
  std::vector<ManifestIssue> issues{
      {.code = "vendorConditionsNotEvaluated",
       .manifest_path = "PPC/USBC.nvi",
       .node = std::nullopt,
       .reason = "Installer2 expressions and custom support callbacks are unevaluated declarations; no hardware "
                 "exclusion can be inferred"},
      {.code = "copyInfLayoutUnresolved",
       .manifest_path = "Display.Driver/DisplayDriver.nvi",
       .node = std::nullopt,
       .reason = "The separate PPC package declaration does not establish Windows CopyINF source layout or staging "
                 "of its complete driver package"}};
  for (const ManifestDocument& document : documents) {
    // Counts from 0 and is stored in the issue, so an include that is the fifth node of its
    // document is reported as node 4.
    for (std::uint64_t index = 0; index < document.nodes.size(); ++index) {
      const ManifestNode& node = document.nodes[index];
      if (node.name == "include") {
        // An include without a name attribute is still reported; its reason then ends after the
        // colon.
        issues.push_back({.code = "externalInstallerIncludeNotResolved",
                          .manifest_path = document.path,
                          .node = index,
                          .reason = "Vendor include retained as inert metadata: " + attribute_or_empty(node, "name")});
      }
    }
  }
  // Presence is not worked out here but taken from the flag already in the review. The issue names
  // the review's own manifest, so file.node is to be read against that manifest and not against
  // the documents walked above.
  for (const ManifestDeclaredFile& file : ppc.declared_files) {
    if (!file.archive_present) {
      issues.push_back({.code = "missingDeclaredPackageFile",
                        .manifest_path = ppc.manifest_path,
                        .node = file.node,
                        .reason = "Declared package file is absent at its exact archive path: " + file.name});
    }
  }
  return issues;
}

}  // namespace quillet::model
