#pragma once

// The Micro-Star download library's folder work: the reviewed download of one
// offer (the whole archive, its two metadata members and the base INF's
// catalog check, then the receipt), the listing that checks every archive
// against its receipt again, and the removal of one download. Every entry the
// library lists can be removed; a download that fails leaves nothing behind.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "downloads/download_store.h"
#include "json/record_fwd.h"
#include "model/scan/inventory.h"
#include "platform/cache_files.h"
#include "vendors/msi/msi_archive_transfer.h"
#include "vendors/msi/msi_board_source.h"
#include "vendors/msi/msi_package_library.h"

namespace quillet::vendors::msi {

inline constexpr std::string_view kMsiLibraryFolderName = "msi-packages";
inline constexpr std::string_view kMsiLockFileName = ".msi-download.lock";
// Follows a receipt's name while its bytes are written; a receipt takes its own name only whole.
inline constexpr std::string_view kMsiPartialReceiptSuffix = ".partial";
inline constexpr std::size_t kMsiLibraryMaxEntries = 128;
inline constexpr std::uint64_t kMsiLibraryMaxBytes = 1'073'741'824;
inline constexpr std::uint64_t kMsiDownloadReviewSeconds = 600;
inline constexpr std::size_t kMsiVerifyPieceBytes = 65'536;

inline constexpr std::string_view kMsiVerifiedMessage =
    "File SHA-256 matches its download receipt. This is a historical metadata-authentication record; installation "
    "remains unavailable.";

// The reviewed download of one offer, kept until its download.
struct MsiDownloadReview {
  std::string id{};
  MsiOfferPackage offer{};
  std::vector<std::string> warnings{};
  std::string binding{};
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;

  friend bool operator==(const MsiDownloadReview&, const MsiDownloadReview&) = default;
  static const json::RecordTable<MsiDownloadReview> json_table;
};

// What the library's work reaches; all of it outlives the call.
struct MsiLibraryServices {
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
  base::UuidSource& uuids;
};

// The library folder held with its lock file; both are let go together.
using MsiLibraryLock = downloads::LockedStore;

Result<MsiOfferPackage> select_current_msi_offer(const model::Inventory& inventory, std::string_view key,
                                                 const MsiLibraryServices& services);

// The SHA-256 of the machine, the offered devices and the offer, which the
// download recomputes over a fresh inventory.
Result<std::string> bind_msi_download_review(const model::Inventory& inventory, const MsiOfferPackage& offer);

Result<MsiDownloadReview> review_msi_offer_package(const model::Inventory& inventory, std::string_view key,
                                                   const MsiLibraryServices& services);

Result<void> check_msi_download_acceptance(const MsiDownloadReview& review, bool confirmed, std::uint64_t now);

// `create` makes a missing library folder; the removal wants it to exist.
Result<MsiLibraryLock> msi_download_lock(const std::filesystem::path& folder, bool create = true);

Result<StagedMsiPackage> read_msi_receipt(const downloads::HeldDirectoryChain& folder, std::string_view file_name);

Result<void> verify_msi_archive(const downloads::HeldDirectoryChain& folder, const StagedMsiPackage& receipt);

// Every receipt with its archive checked again, newest first.
Result<std::vector<MsiReceiptCheck>> verify_msi_download_receipts(const std::filesystem::path& folder);

Result<StagedMsiPackage> download_msi_archive(const model::Inventory& inventory, const MsiDownloadReview& review,
                                              bool confirmed, const std::filesystem::path& folder,
                                              const std::atomic<bool>& cancel, const MsiTransferProgress& progress,
                                              const MsiLibraryServices& services);

namespace msi_download {

Result<void> remove_archive(const std::filesystem::path& folder, std::string_view file_name,
                            std::string_view reviewed_sha256);

}  // namespace msi_download

}  // namespace quillet::vendors::msi
