#pragma once

// The catalog library on disk: "catalog-library.json" in the data folder, read
// and replaced only under its lock file, each result bound to the inventory it
// was made for and, where its CAB was kept in the catalog package cache, to a
// receipt of that CAB. Reading results back hashes every saved CAB again; a
// matching CAB is only "cachedUnverified", never trusted for an installation.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "model/catalog/catalog_library.h"
#include "model/catalog/catalog_package_review.h"
#include "model/scan/inventory.h"
#include "platform/cache_files.h"

namespace quillet::catalog_packages {

inline constexpr std::size_t kLibraryResultsPerStore = 128;
// All re-hashing of one store or results call shares this time and this many bytes.
inline constexpr std::chrono::seconds kLibraryRehashLimit{15};
inline constexpr std::uint64_t kLibraryRehashBudgetBytes = 2'147'483'648;
inline constexpr std::uint64_t kCachedCabMinBytes = 36;
inline constexpr std::uint64_t kCachedCabMaxBytes = 536'870'912;
inline constexpr std::size_t kLibraryReadChunkBytes = 65'536;
inline constexpr std::string_view kLibraryTransactionPrefix = "catalog-library-";
inline constexpr std::string_view kLibraryTransactionSuffix = ".tmp";

inline constexpr std::string_view kTooManyResultsText = "Too many catalog results to save";
inline constexpr std::string_view kCatalogCacheUnavailableText = "Catalog cache is unavailable";
inline constexpr std::string_view kInvalidCachedCabPathText = "Invalid cached CAB path";
inline constexpr std::string_view kResultOutsideCacheText =
    "Catalog result path is outside its generated cache location";
inline constexpr std::string_view kLibrarySizeLimitText = "Catalog library exceeds size limit";
inline constexpr std::string_view kDownloadFolderUnavailableText = "Catalog download directory is unavailable";
inline constexpr std::string_view kCachedCabChangedReceiptText = "Cached CAB no longer matches its recorded digest";
inline constexpr std::string_view kCachedUnverifiedText =
    "Saved CAB matches its local receipt. Publisher trust, payload checks and device applicability must be checked "
    "again before use; no installation is authorized.";
inline constexpr std::string_view kNoCompletedCabText = "No completed CAB was recorded";
inline constexpr std::string_view kCannotInspectLibraryText = "Cannot inspect catalog library";
inline constexpr std::string_view kLibrarySymlinkText = "Catalog library cannot be a symbolic link";
inline constexpr std::string_view kCannotInspectLibrarySizeText = "Cannot inspect catalog library size";
inline constexpr std::string_view kCannotReadLibraryText = "Cannot read catalog library";
inline constexpr std::string_view kCannotCreateTransactionText = "Cannot create catalog library transaction";
inline constexpr std::string_view kCannotWriteLibraryText = "Cannot write catalog library";
inline constexpr std::string_view kCannotPersistLibraryText = "Cannot persist catalog library";
inline constexpr std::string_view kInvalidTransactionPathText = "Invalid library transaction path";
inline constexpr std::string_view kCannotPublishLibraryText = "Cannot atomically publish catalog library";
inline constexpr std::string_view kTransactionNotRemovedText =
    "Catalog library save failed; its inert temporary file could not be removed";
inline constexpr std::string_view kLibraryBusyText = "Another catalog library operation is active";
inline constexpr std::string_view kRehashTimeLimitText = "Catalog library integrity check exceeded its time limit";
inline constexpr std::string_view kCachedCabMissingText = "Cached CAB is missing";
inline constexpr std::string_view kCachedCabSymlinkText = "Cached CAB is a symbolic link";
inline constexpr std::string_view kCachedCabLimitsText = "Cached CAB exceeds integrity-check limits";
inline constexpr std::string_view kCachedCabReadText = "Cannot read cached CAB";
inline constexpr std::string_view kCachedCabInspectText = "Cannot inspect cached CAB";
inline constexpr std::string_view kCachedCabChangedText = "Cached CAB changed during integrity check";

// The clocks and identifiers a library call uses.
struct LibraryServices {
  base::WallClock& wall;
  base::MonotonicClock& monotonic;
  base::UuidSource& uuids;
};

// The time and the bytes left to all re-hashing of one call.
struct RehashAllowance {
  base::MonotonicClock* clock;
  std::chrono::nanoseconds deadline;
  std::uint64_t bytes_left = kLibraryRehashBudgetBytes;
};

struct HashedCab {
  std::uint64_t size_bytes = 0;
  // 64 lower-case hexadecimal digits.
  std::string sha256{};
};

// The open lock file; the lock lasts as long as this handle. Never waited for.
// Once it is held, the transaction files that killed saves left beside the
// library are removed.
Result<platform::ExclusiveFile> lock_catalog_library(const downloads::HeldDirectoryChain& data_folder);

// A missing file is an empty library; a damaged one is refused, never reset.
Result<model::Library> read_catalog_library(const downloads::HeldDirectoryChain& data_folder);

// Replaces "catalog-library.json" with these bytes through a new transaction
// file, or leaves it as it was. The caller holds the library lock, which is
// what lets the next holder take a transaction file it finds for a killed save's.
Result<void> write_catalog_library(const downloads::HeldDirectoryChain& data_folder, std::string_view bytes,
                                   base::UuidSource& uuids);

// The size and SHA-256 of one cached CAB, held unshared while it is read; its
// size is taken from the allowance before the first byte is read.
Result<HashedCab> hash_cached_cab(const downloads::HeldDirectoryChain& cache_folder, std::string_view name,
                                  RehashAllowance& allowance);

// Stores one execution's results for this inventory; on any failure the
// library file stays as it was.
Result<void> store_catalog_package(const std::filesystem::path& data_folder, const model::Inventory& inventory,
                                   const std::vector<model::PackageResult>& results, const LibraryServices& services);

// The stored results of this inventory with their saved CABs checked again, or
// nothing when none is stored for it.
Result<std::optional<model::CatalogPackageResults>> check_saved_catalog_cab(const std::filesystem::path& data_folder,
                                                                            const model::Inventory& inventory,
                                                                            base::MonotonicClock& monotonic);

}  // namespace quillet::catalog_packages
