#pragma once

// The answers of the vendor package library's commands and of the list of
// interrupted manufacturer pack downloads, with the records nested in them.
// They are only written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "json/written_json.h"
#include "model/catalog/download_receipt.h"
#include "model/catalog/install_profile.h"
#include "model/catalog/installer_manifest.h"
#include "model/catalog/provider_checkpoint.h"

namespace quillet::model {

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
  PublisherIdentity publisher{};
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
  PublisherIdentity publisher{};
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

// The payload listing of a package envelope; its entries come from the package
// reader's own writer.
struct PayloadSummary {
  std::vector<json::WrittenJson> entries{};
  std::uint64_t declared_expanded_bytes = 0;
  std::vector<std::string> compression_methods{};
  bool payloads_verified = false;

  static const json::RecordTable<PayloadSummary> json_table;
};

// The verification of the NVIDIA payload files.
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

struct AmdDisplayInfReview {
  std::string inf_path{};
  std::string inf_sha256{};
  std::string catalog_sha256{};
  std::string catalog_publisher{};
  std::string version{};
  std::uint64_t matched_devices = 0;
  std::uint64_t newer_devices = 0;
  bool can_install = false;

  static const json::RecordTable<AmdDisplayInfReview> json_table;
};

// Answer of verify_downloaded_package and verify_nvidia_driver_files.
struct PackageVerification {
  std::string package_id{};
  std::uint64_t checked_at = 0;
  std::uint64_t size_bytes = 0;
  std::string sha256{};
  PublisherIdentity publisher{};
  bool can_install = false;
  std::string message{};
  std::optional<PackageInspection> envelope{};
  std::optional<std::string> inspection_error{};
  std::optional<PayloadSummary> manifest{};
  std::optional<std::string> manifest_error{};
  std::optional<NvidiaMetadataVerification> metadata{};
  std::optional<std::string> metadata_error{};
  std::optional<std::vector<AmdDisplayInfReview>> amd_metadata{};
  std::optional<std::string> amd_metadata_error{};
  std::optional<PayloadProfile> payload{};
  std::optional<std::string> payload_error{};

  static const json::RecordTable<PackageVerification> json_table;
};

// The message of a verification whose package carries `publisher_name`.
std::string verification_message(std::string_view publisher_name);

inline constexpr std::string_view kAmdChipsetNotInspected =
    "AMD package contents are not inspected by this library. The verified file remains inert; no extraction or "
    "installation is authorized.";
inline constexpr std::string_view kIntelNotInspected =
    "Intel package contents are not inspected by this library. The verified file remains inert; no extraction or "
    "installation is authorized.";
inline constexpr std::string_view kPayloadNeedsMetadata =
    "NVIDIA driver metadata must be verified before inspecting its binaries";
inline constexpr std::string_view kPayloadNeedsProfiles =
    "No authenticated NVIDIA dependency profile is available for this PC";
inline constexpr std::string_view kPayloadIdentityChanged = "NVIDIA package identity changed before binary inspection";

struct DownloadLibraryEntry {
  std::string id{};
  std::string offer_id{};
  std::string version{};
  std::string file_name{};
  std::uint64_t size_bytes = 0;
  std::string sha256{};
  PublisherIdentity publisher{};
  std::uint64_t verified_at = 0;
  std::string state{};
  bool can_verify = false;
  bool can_remove = false;
  bool can_install = false;
  std::string message{};

  static const json::RecordTable<DownloadLibraryEntry> json_table;
};

struct DownloadLibraryIssue {
  std::string file_name{};
  std::string kind{};
  std::string message{};

  static const json::RecordTable<DownloadLibraryIssue> json_table;
};

// Answer of download_library.
struct DownloadLibrary {
  std::uint64_t checked_at = 0;
  std::vector<DownloadLibraryEntry> entries{};
  std::vector<DownloadLibraryIssue> issues{};
  std::uint64_t total_bytes = 0;
  std::uint64_t max_bytes = 0;
  std::uint64_t package_limit = 0;
  bool truncated = false;

  static const json::RecordTable<DownloadLibrary> json_table;
};

// The library's quotas, reported with every listing.
inline constexpr std::uint64_t kLibraryMaxBytes = 6'442'450'944;
inline constexpr std::uint64_t kLibraryPackageLimit = 32;
// The folder entries one listing reads.
inline constexpr std::size_t kLibraryListingLimit = 128;
inline constexpr std::string_view kLibraryLockFileName = "download.lock";

// What opening a receipt's package file under the library's file rules found.
enum class PackageFileState {
  Recorded,            // an exact regular file with the receipt's identity and length
  Changed,             // its identity or length differs from the receipt
  Missing,             // it does not exist
  LocationUnreadable,  // whether it exists cannot be determined
  NotExact,            // busy, not a regular file with one link, or unreadable identity or length
};

// A library entry for a valid receipt, with the fixed answers of its state.
DownloadLibraryEntry library_entry(const package_library::Receipt& receipt, PackageFileState state);

// One folder entry as read; an absent size could not be read.
struct LibraryFolderEntry {
  std::string name{};
  std::optional<std::uint64_t> size_bytes{};
};

// The folder behind a listing: the receipts it holds and the state of their packages.
class DownloadLibraryFolder {
 public:
  virtual ~DownloadLibraryFolder() = default;
  // The receipt in `file_name`, read and checked; a failure's text is shown as
  // the entry's issue.
  virtual Result<package_library::Receipt> read_receipt(std::string_view file_name) = 0;
  virtual PackageFileState package_state(const package_library::Receipt& receipt) = 0;
};

// The listing of a library folder from its entries in the order they were read
// (one more than the listing limit tells that there are more).
DownloadLibrary list_download_library(std::vector<LibraryFolderEntry> entries, std::uint64_t checked_at,
                                      DownloadLibraryFolder& folder);

// Answer of prepare_package_removal.
struct PackageRemovalPlan {
  std::string id{};
  std::string package_id{};
  std::string file_name{};
  std::string version{};
  std::uint64_t size_bytes = 0;
  std::string sha256{};
  bool record_only = false;
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::vector<std::string> warnings{};

  static const json::RecordTable<PackageRemovalPlan> json_table;
};

// How long a removal review can be confirmed.
inline constexpr std::uint64_t kRemovalReviewSeconds = 600;

// The review of removing a receipt's package, or only the receipt when the
// package file is already missing.
PackageRemovalPlan removal_plan(std::string plan_id, const package_library::Receipt& receipt, bool record_only,
                                std::uint64_t created_at);

// Answer of remove_downloaded_package.
struct PackageRemovalResult {
  std::string package_id{};
  bool removed_package = false;
  bool removed_receipt = false;
  std::string message{};

  static const json::RecordTable<PackageRemovalResult> json_table;
};

inline constexpr std::string_view kRemovedPackageAndReceipt =
    "The exact downloaded package and its receipt were removed. Installed drivers were not changed.";
inline constexpr std::string_view kRemovedPackageOnly =
    "The registered package was removed, but its receipt could not be removed. Refresh the library and explicitly "
    "remove the remaining missing-file record.";
inline constexpr std::string_view kRemovedReceiptOnly =
    "The receipt for the missing package was removed. No package or installed driver was changed.";

// One element of the answer of get_pending_downloads: an interrupted download,
// or a verified pack kept by its receipt (`stored`). A checkpoint may hold every
// byte of a pack whose verification has not run yet, so equal byte counts alone
// do not tell the two apart.
struct DownloadProgress {
  std::string offer_id{};
  std::string title{};
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t updated_at = 0;
  bool stored = false;

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
  static const json::RecordTable<DownloadProgress> json_table;
};

// The provider-pack folder entries that one pending-download listing accepts.
inline constexpr std::size_t kMaxPendingFolderEntries = 65;

Result<void> check_pending_folder_entries(std::size_t entry_count);

// A valid checkpoint with the length of its partial file.
struct PendingCheckpoint {
  provider_download::Checkpoint checkpoint{};
  std::uint64_t partial_length = 0;
};

// The pending downloads, newest first, equal times in folder order; refused when
// a partial file's length does not fit its checkpoint.
Result<std::vector<DownloadProgress>> pending_downloads(const std::vector<PendingCheckpoint>& in_folder_order);

}  // namespace quillet::model
