#pragma once

// The answers of the vendor package library's commands, with the records
// nested in them.
// They are only written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/held_record.h"
#include "json/record.h"
#include "json/written_json.h"
#include "model/catalog/download_receipt.h"
#include "model/catalog/package_envelope.h"

namespace quillet::model {

// The payload listing of a package envelope; its entries come from the package
// reader's own writer.
struct PayloadSummary {
  std::vector<json::WrittenJson> entries{};
  std::uint64_t declared_expanded_bytes = 0;
  std::vector<std::string> compression_methods{};
  bool payloads_verified = false;

  static const json::RecordTable<PayloadSummary> json_table;
};

// Answer of verify_downloaded_package and verify_nvidia_driver_files. The metadata
// reviews and the payload's binary proof are the records of the source whose
// package it is, held for it.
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
  std::optional<json::HeldRecord> metadata{};
  std::optional<std::string> metadata_error{};
  std::optional<json::HeldRecord> amd_metadata{};
  std::optional<std::string> amd_metadata_error{};
  std::optional<json::HeldRecord> payload{};
  std::optional<std::string> payload_error{};

  static const json::RecordTable<PackageVerification> json_table;
};

// The message of a verification whose package carries `publisher_name`.
std::string verification_message(std::string_view publisher_name);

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

}  // namespace quillet::model
