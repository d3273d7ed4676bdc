#pragma once

// The manufacturer pack cache ("provider-packages"): its lock, its quota, the
// resume checkpoints beside the partial packs, the receipts beside the verified
// packs, and the listing and discarding of both. Every operation on its files
// holds the lock.
//
// A verified pack stays only while a receipt names it: the listing shows it
// beside the interrupted downloads and either discard removes it, so that
// nothing the user cannot see or free counts against the quota. The receipts
// are kept beside the cache ("provider-pack-receipts"), so that a stored pack
// costs the quota one file; a pack stored while they were kept in the cache
// keeps its receipt there, where it is still read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/digest.h"
#include "base/result.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "vendors/oem/pack_requests.h"

namespace quillet::vendors::oem {

inline constexpr std::string_view kCacheFolderName = "provider-packages";
inline constexpr std::string_view kReceiptFolderName = "provider-pack-receipts";
inline constexpr std::string_view kLockFileName = ".provider-download.lock";
inline constexpr std::string_view kPartialSuffix = ".part";
inline constexpr std::string_view kVerifiedSuffix = ".verified";
inline constexpr std::string_view kCheckpointTemporarySuffix = ".resume.tmp";

inline constexpr std::size_t kMaxCacheFiles = 64;
inline constexpr std::uint64_t kMaxCacheBytes = 5'368'709'120;
// What a transfer leaves free of the cache budget.
inline constexpr std::uint64_t kCacheReserveBytes = 32'768;
inline constexpr std::size_t kMaxCleanupEntries = 4'096;
inline constexpr std::size_t kMaxCleanupCandidates = 64;
inline constexpr std::size_t kMaxOfferIdentityBytes = 128;
inline constexpr std::size_t kMinOfferIdentityBytes = 9;
inline constexpr std::size_t kMaxCheckpointTitleCharacters = 1'024;
// The listing names at most this many files the program did not make; the refusals count them all.
inline constexpr std::size_t kMaxListedForeignFiles = 128;

inline constexpr std::string_view kNoRoomText = "The OEM cache has no room for a safe download checkpoint.";
inline constexpr std::string_view kOverBudgetText = "This OEM pack exceeds the remaining cache budget.";

// The lower-case hexadecimal SHA-256 of the offer's fields that a checkpoint is bound to.
Result<std::string> bind_oem_offer(const model::VendorOffer& offer);

// The checkpoint's own rules, its addresses under the manufacturer's address rule.
Result<void> validate_checkpoint(const Checkpoint& checkpoint, const PackAddressPolicy& policy);

Result<Checkpoint> load_checkpoint(const downloads::HeldDirectoryChain& folder, std::string_view file_name,
                                   const PackAddressPolicy& policy);

// What saving a checkpoint needs besides the checkpoint: the clock of its
// `updatedAt` and the names of its temporary files.
struct CheckpointClock {
  base::WallClock& clock;
  base::UuidSource& uuids;
};

// Flushes the partial, then writes the checkpoint for `offset` bytes with the
// digest so far into a new temporary and puts it in place of the previous one,
// which stays whole until that moment.
Result<void> write_checkpoint(const downloads::HeldDirectoryChain& folder, platform::ExclusiveFile& partial,
                              Checkpoint& checkpoint, std::uint64_t offset, const base::Hasher& prefix,
                              const PackAddressPolicy& policy, CheckpointClock saving);

Result<bool> checkpoint_matches_offer(const Checkpoint& checkpoint, const model::VendorOffer& offer);

// Removes the checkpoint's partial, then the checkpoint.
Result<void> discard_transfer_files(const downloads::HeldDirectoryChain& folder, const Checkpoint& checkpoint);

Result<PackReceipt> load_pack_receipt(const downloads::HeldDirectoryChain& folder, std::string_view file_name);

// The cache and the folder of its receipts beside it.
struct PackFolders {
  downloads::HeldDirectoryChain cache;
  downloads::HeldDirectoryChain receipts;
};

// Opens the cache at `cache_folder` and its receipt folder, each made when missing.
Result<PackFolders> open_pack_folders(const std::filesystem::path& cache_folder);

// The folder that holds the offer's receipt, the receipt folder before the
// cache; none when neither does.
Result<const downloads::HeldDirectoryChain*> find_pack_receipt(const PackFolders& folders, std::string_view offer_id);

// Writes the receipt whole under its offer's name, replacing an earlier one.
Result<void> write_pack_receipt(const downloads::HeldDirectoryChain& folder, const PackReceipt& receipt,
                                base::UuidSource& uuids);

// Removes the receipt's verified pack from the cache, then the receipt from the folder it was read from.
Result<void> discard_verified_pack(const PackFolders& folders, const downloads::HeldDirectoryChain& receipt_folder,
                                   const PackReceipt& receipt);

// The cache's lock, held as long as the returned file is open.
Result<platform::ExclusiveFile> lock_cache(const downloads::HeldDirectoryChain& folder);

// Under the cache's lock: removes the partials that no checkpoint names, the
// verified packs that no receipt names, the receipts whose pack is gone and the
// record temporaries, what killed transfers left.
void remove_abandoned_transfer_files(const PackFolders& folders, const PackAddressPolicy& policy);

struct CacheUse {
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  // Of those files: the stored packs, and the files this program never makes there.
  std::size_t stored_packs = 0;
  std::size_t foreign_files = 0;
};

// The cache's use, refused only for an entry that is no plain file.
Result<CacheUse> inspect_oem_cache(const downloads::HeldDirectoryChain& folder);

// The same, refused with the full text, followed by what fills the cache, once it is over either limit.
Result<CacheUse> check_oem_cache_quota(const downloads::HeldDirectoryChain& folder);

// A refusal for want of room (`text`), followed by what fills the cache and how to free it.
Error cache_room_refusal(std::string_view text, const CacheUse& use, const downloads::HeldDirectoryChain& folder);

// The three maintenance operations, each opening the folder (made when
// missing) and holding the lock throughout. The listing shows each verified
// pack as a download whose bytes are all there; discarding an offer removes
// its interrupted download and its verified pack; given the file name of a
// broken entry instead, it removes that record alone.
Result<std::vector<DownloadProgress>> list_pending_downloads(const std::filesystem::path& folder,
                                                             const PackAddressPolicy& policy);
Result<bool> discard_download(const std::filesystem::path& folder, std::string_view offer_id,
                              const PackAddressPolicy& policy);
Result<std::uint64_t> discard_all_downloads(const std::filesystem::path& folder);

}  // namespace quillet::vendors::oem
