#pragma once

// What verifying a display-driver package in the library finds: its INFs'
// catalog membership, its metadata's review against this PC's devices, its
// installer metadata and the binary proof of its payload. Only written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/written_json.h"
#include "model/catalog/download_receipt.h"
#include "vendors/nvidia/nvidia_manifest_records.h"
#include "vendors/nvidia/nvidia_profile_records.h"

namespace quillet::vendors::nvidia {

// An INF and device pair with the reason it was not profiled or failed preflight.
struct PreflightIssue {
  std::string inf_path{};
  std::string device_id{};
  std::string reason{};

  static const json::RecordTable<PreflightIssue> json_table;
};

// One INF and catalog pair of a package with its catalog membership.
struct InfCatalogEvidence {
  std::uint64_t inf_index = 0;
  std::uint64_t catalog_index = 0;
  std::string inf_sha256{};
  std::string catalog_sha256{};
  model::PublisherIdentity publisher{};
  bool catalog_membership_verified = false;
  bool can_install = false;

  static const json::RecordTable<InfCatalogEvidence> json_table;
};

// One payload file of a package with its covering catalog and membership.
struct PayloadFileEvidence {
  std::string archive_path{};
  std::uint64_t bytes = 0;
  std::string sha256{};
  std::string catalog_sha256{};
  model::PublisherIdentity publisher{};
  bool catalog_membership_verified = false;
  bool can_install = false;

  friend bool operator==(const PayloadFileEvidence&, const PayloadFileEvidence&) = default;
  static const json::RecordTable<PayloadFileEvidence> json_table;
};

// The review of a package's INF files against this PC's devices; its matches
// and issues come from the catalog review's own writers.
struct PackageScanSummary {
  std::string package_revision{};
  std::uint64_t scanned_at = 0;
  std::uint64_t files_examined = 0;
  std::uint64_t devices_examined = 0;
  std::vector<json::WrittenJson> matches{};
  std::vector<json::WrittenJson> issues{};
  bool can_install = false;

  static const json::RecordTable<PackageScanSummary> json_table;
};

// The binary proof of a package's payload files against its install profiles.
struct PayloadProfile {
  std::uint64_t checked_at = 0;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::vector<std::string> profile_sha256{};
  std::vector<PayloadFileEvidence> files{};
  std::uint64_t remaining_blocker_count = 0;
  bool temporary_files_removed = false;
  bool install_closure_verified = false;
  bool can_install = false;

  static const json::RecordTable<PayloadProfile> json_table;
};

struct InstallerMetadata {
  std::uint64_t extracted_files = 0;
  std::uint64_t extracted_bytes = 0;
  std::optional<InstallerDocuments> manifest{};
  std::optional<std::string> manifest_error{};
  std::vector<InfCatalogEvidence> secondary_catalog_evidence{};
  std::optional<std::string> secondary_catalog_error{};

  static const json::RecordTable<InstallerMetadata> json_table;
};

struct NvidiaMetadataVerification {
  std::uint64_t extracted_files = 0;
  std::uint64_t extracted_bytes = 0;
  PackageScanSummary analysis{};
  std::optional<std::string> catalog_error{};
  std::vector<InfCatalogEvidence> catalog_evidence{};
  std::vector<InfInstallProfile> install_profiles{};
  std::vector<PreflightIssue> install_profile_errors{};
  std::optional<InstallerMetadata> installer_metadata{};
  std::optional<std::string> installer_metadata_error{};
  // NvidiaInstallProfile records, written whole by the operation records' writer.
  std::vector<json::WrittenJson> installation_preflight{};
  std::vector<PreflightIssue> installation_preflight_errors{};

  static const json::RecordTable<NvidiaMetadataVerification> json_table;
};

}  // namespace quillet::vendors::nvidia
