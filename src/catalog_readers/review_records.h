#pragma once

// The written forms of a package review: its files, the review of its INF's
// install effects, its catalog signature and the entries of an extracted
// payload. Every key is always written, an absent value as null, so the
// front-end and the stored records that embed them see one shape.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/written_json.h"

namespace quillet::catalog_readers {

struct PackageFileCheck {
  std::string relative_name{};
  std::uint64_t bytes = 0;
  std::string sha256{};
  bool catalog_member_verified = false;

  friend bool operator==(const PackageFileCheck&, const PackageFileCheck&) = default;
  static const json::RecordTable<PackageFileCheck> json_table;
};

struct InfFinding {
  std::string section{};
  std::string directive{};
  std::string reason{};

  friend bool operator==(const InfFinding&, const InfFinding&) = default;
  static const json::RecordTable<InfFinding> json_table;
};

struct InfReview {
  std::string selected_section{};
  std::optional<std::string> class_name{};
  std::optional<std::string> class_guid{};
  std::vector<InfFinding> findings{};
  bool within_minimal_inf_subset = false;
  bool live_effects_review_required = false;
  std::optional<std::string> analysis_error{};

  friend bool operator==(const InfReview&, const InfReview&) = default;
  static const json::RecordTable<InfReview> json_table;
};

struct CatalogSignature {
  std::optional<std::string> catalog_name{};
  std::optional<std::string> catalog_signer{};
  bool authenticated = false;
  std::optional<std::string> authentication_error{};
  std::vector<PackageFileCheck> files{};
  std::uint64_t total_bytes = 0;
  bool current_windows_policy_verified = false;
  bool recorded_backup_match_verified = false;
  InfReview effects{};
  bool can_restore = false;

  friend bool operator==(const CatalogSignature&, const CatalogSignature&) = default;
  static const json::RecordTable<CatalogSignature> json_table;
};

// An INF of a scanned package, and the device, that could not be matched, with the reason.
struct PackageScanIssue {
  std::string inf_path{};
  std::optional<std::string> device_id{};
  std::string reason{};

  friend bool operator==(const PackageScanIssue&, const PackageScanIssue&) = default;
  static const json::RecordTable<PackageScanIssue> json_table;
};

// An INF of a scanned package that can serve a device of this PC. The
// compatibility is the binding of the INF to that device, written by the driver
// source that made it, so it is carried here as written.
struct PackageScanMatch {
  std::string inf_path{};
  std::uint64_t inf_index = 0;
  std::optional<std::uint64_t> catalog_index{};
  json::WrittenJson compatibility{};

  static const json::RecordTable<PackageScanMatch> json_table;
};

struct PayloadEntry {
  std::string path{};
  bool directory = false;
  std::uint64_t bytes = 0;

  friend bool operator==(const PayloadEntry&, const PayloadEntry&) = default;
  static const json::RecordTable<PayloadEntry> json_table;
};

}  // namespace quillet::catalog_readers
