#pragma once

// The catalog package cache and its only writer. A package is found again by
// its size and SHA-256, whatever its name; otherwise it is fetched from one of
// the catalog's download hosts under a partial name, proved, flushed and only
// then given its final name, so a final name always holds a complete verified
// package. The cache is bounded in entries and bytes: the partial files an
// interrupted job left are removed, and older packages make room for a new one
// once it is proved, never one that a library receipt names.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "catalog_packages/catalog_package.h"
#include "downloads/network_policy.h"
#include "formats/url.h"

namespace quillet::catalog_packages {

inline constexpr std::size_t kCatalogCacheMaxEntries = 256;
inline constexpr std::uint64_t kCatalogCacheMaxBytes = 2'147'483'648;
inline constexpr std::chrono::seconds kCatalogDownloadLimit{180};
inline constexpr std::chrono::seconds kCatalogConnectLimit{10};
inline constexpr std::size_t kMaxCatalogPackageUrlBytes = 2'048;
inline constexpr std::string_view kCatalogPackageLockName = ".catalog-package.lock";
inline constexpr std::string_view kCatalogPartialSuffix = ".part";
// The catalog's download service answers from these two hosts only.
inline constexpr std::string_view kCatalogPackageHosts[] = {"catalog.s.download.windowsupdate.com",
                                                            "catalog.sf.dl.delivery.mp.microsoft.com"};
inline constexpr std::string_view kCatalogPackageRoutes[] = {"/c/msdownload/update/driver/",
                                                             "/d/msdownload/update/driver/drvs/"};

inline constexpr std::string_view kInvalidPackageUrlText = "Invalid Catalog package URL";
inline constexpr std::string_view kMissingDownloadHostText = "Missing Catalog download host";
inline constexpr std::string_view kPackageUrlPolicyText =
    "Catalog package URL is outside the approved HTTPS CAB policy";
inline constexpr std::string_view kInvalidPackageRequestText =
    "Catalog package needs an exact bounded size and SHA-256";
inline constexpr std::string_view kCacheBusyText = "Another Catalog package operation is using this cache";
inline constexpr std::string_view kCannotListCacheText = "Cannot inspect Catalog cache quota";
inline constexpr std::string_view kCacheFileLimitText = "Catalog cache file limit reached";
inline constexpr std::string_view kCacheQuotaReachedText = "Catalog cache quota reached; remove old downloads first";
inline constexpr std::string_view kCannotInitializeTransferText = "Cannot initialize Catalog transfer";
inline constexpr std::string_view kTransferFailedText = "Catalog package transfer failed";
inline constexpr std::string_view kResponseMismatchText = "Catalog package response does not match its metadata";
inline constexpr std::string_view kIncompleteNotRemovedText =
    "Catalog transfer failed and its incomplete file could not be removed";
inline constexpr std::string_view kCannotInspectEntryText = "Cannot inspect Catalog cache entry";
inline constexpr std::string_view kCannotInspectLengthText = "Cannot inspect cache length";
inline constexpr std::string_view kCacheSizeOverflowText = "Catalog cache size overflow";
inline constexpr std::string_view kCacheQuotaExceededText = "Catalog cache quota exceeded";
inline constexpr std::string_view kCannotInspectCachedText = "Cannot inspect cached CAB";
inline constexpr std::string_view kCannotRewindCachedText = "Cannot rewind cached CAB";
inline constexpr std::string_view kCannotReadCachedText = "Cannot read cached CAB";
inline constexpr std::string_view kCannotStagePackageText = "Cannot stage Catalog package";
inline constexpr std::string_view kCannotPersistPackageText = "Cannot persist Catalog package";
inline constexpr std::string_view kCannotReadForSha1Text = "Cannot read the package for its SHA-1";
inline constexpr std::string_view kCannotStartSha1Text = "Windows could not start a SHA-1 digest";
inline constexpr std::string_view kCannotComputeSha1Text = "Windows could not compute a SHA-1 digest";
inline constexpr std::string_view kCannotFinishSha1Text = "Windows could not finish a SHA-1 digest";

struct CatalogPackageRequest {
  std::string url{};
  // 64 lower-case hexadecimal digits.
  std::string sha256{};
  std::uint64_t size_bytes = 0;
};

// The download address policy; no input or output.
Result<formats::Url> check_catalog_package_url(std::string_view text);

// Reuses a cached package with the request's size and SHA-256, or downloads,
// proves and keeps a new one. The host is resolved by the bounded endpoint
// resolution under the job's deadline and cancel flag. After a failure the
// cache holds no file of the job and every package it held before. `kept`
// names packages the caller still needs besides those of the library's
// receipts, which sits beside the cache folder.
Result<StagedCatalogPackage> download_catalog_package(const std::filesystem::path& cache_folder,
                                                      const CatalogPackageRequest& request,
                                                      const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                                                      const downloads::NetworkPolicy& network, base::UuidSource& uuids,
                                                      std::span<const std::filesystem::path> kept = {});

// The SHA-1 of a held file from its position to its end, as 40 lower-case
// hexadecimal digits. No limit of its own: the caller rewinds and bounds the file.
Result<std::string> file_sha1_digest(const platform::ExclusiveFile& file);

}  // namespace quillet::catalog_packages
