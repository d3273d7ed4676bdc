#pragma once

// The scan coverage record (computed by the candidate rules'
// `classify_candidate_source`): written only, as the status
// snapshot's `scanCoverage`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::model {

enum class CoverageGap { SignedCatalog, DirectAmd, DirectIntel, DirectOther, OemPacks };
const json::EnumTable<CoverageGap>& json_texts(CoverageGap);

enum class CoverageIssueReason { NotConfigured, Unsupported, SourceError, VersionUnresolved };
const json::EnumTable<CoverageIssueReason>& json_texts(CoverageIssueReason);

struct CoverageIssue {
  CoverageGap id = CoverageGap::SignedCatalog;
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
