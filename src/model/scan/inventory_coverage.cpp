/*
 * Gives the scan coverage record its JSON form. The outer record holds the counts and a list of
 * gaps, each gap is a record of its own, and its reason is written as a fixed word from the enum's
 * table.
 */
#include "model/scan/inventory_coverage.h"
#include "json/record.h"

namespace quillet::model {

// The argument's value is unused; its type alone selects the overload for this enum. The table is
// built on the first call, so it is ready even when another file's static initialization asks for
// it.
const json::EnumTable<CoverageIssueReason>& json_texts(CoverageIssueReason) {
  static const json::EnumTable<CoverageIssueReason> table{
      {CoverageIssueReason::NotConfigured, "notConfigured"},
      {CoverageIssueReason::Unsupported, "unsupported"},
      {CoverageIssueReason::SourceError, "sourceError"},
      {CoverageIssueReason::VersionUnresolved, "versionUnresolved"}};
  return table;
}

// `affectedDevices` is not marked to be omitted, so a gap without a count keeps the key with null,
// which stays distinct from a count of 0.
const json::RecordTable<CoverageIssue> CoverageIssue::json_table{
    "CoverageIssue", json::Strict, json::field("id", &CoverageIssue::id), json::field("reason", &CoverageIssue::reason),
    json::field("affectedDevices", &CoverageIssue::affected_devices)};

const json::RecordTable<InventoryCoverage> InventoryCoverage::json_table{
    "InventoryCoverage",
    json::Strict,
    json::field("observedAt", &InventoryCoverage::observed_at),
    json::field("presentDevices", &InventoryCoverage::present_devices),
    json::field("devicesWithDriverVersion", &InventoryCoverage::devices_with_driver_version),
    json::field("distinctDriverPackages", &InventoryCoverage::distinct_driver_packages),
    json::field("candidateUpdates", &InventoryCoverage::candidate_updates),
    json::field("devicesWithCandidates", &InventoryCoverage::devices_with_candidates),
    json::field("devicesWithoutCandidates", &InventoryCoverage::devices_without_candidates),
    json::field("devicesWithVendorVersionCheck", &InventoryCoverage::devices_with_vendor_version_check),
    json::field("devicesWithoutVendorVersionCheck", &InventoryCoverage::devices_without_vendor_version_check),
    json::field("nvidiaSameVersionDevices", &InventoryCoverage::nvidia_same_version_devices),
    json::field("gaps", &InventoryCoverage::gaps)};

}  // namespace quillet::model
