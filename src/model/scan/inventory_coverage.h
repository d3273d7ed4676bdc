#pragma once

// The scan coverage record (computed by the candidate rules'
// `classify_candidate_source`): written only, as the status
// snapshot's `scanCoverage`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::model {

// A gap's identifier, as the page reads it: the model's own gaps are named here, each source's in
// the source's folder, so that a new source adds its gap without changing this record.
namespace coverage_gap {
// The signed catalog's status rows say it did not check.
inline constexpr std::string_view kSignedCatalog = "signedCatalog";
// Devices that no source speaks for and none compared.
inline constexpr std::string_view kDirectOther = "directOther";
}  // namespace coverage_gap

enum class CoverageIssueReason { NotConfigured, Unsupported, SourceError, VersionUnresolved };
const json::EnumTable<CoverageIssueReason>& json_texts(CoverageIssueReason);

struct CoverageIssue {
  std::string id{coverage_gap::kSignedCatalog};
  CoverageIssueReason reason = CoverageIssueReason::NotConfigured;
  // A device count, or null for the source-status gaps.
  std::optional<std::uint64_t> affected_devices{};

  friend bool operator==(const CoverageIssue&, const CoverageIssue&) = default;
  static const json::RecordTable<CoverageIssue> json_table;
};

struct InventoryCoverage {
  std::uint64_t observed_at = 0;
  std::uint64_t present_devices = 0;
  std::uint64_t devices_with_driver_version = 0;
  std::uint64_t distinct_driver_packages = 0;
  std::uint64_t candidate_updates = 0;
  std::uint64_t devices_with_candidates = 0;
  std::uint64_t devices_without_candidates = 0;
  std::uint64_t devices_with_vendor_version_check = 0;
  std::uint64_t devices_without_vendor_version_check = 0;
  std::uint64_t nvidia_same_version_devices = 0;
  std::vector<CoverageIssue> gaps{};

  friend bool operator==(const InventoryCoverage&, const InventoryCoverage&) = default;
  static const json::RecordTable<InventoryCoverage> json_table;
};

}  // namespace quillet::model
