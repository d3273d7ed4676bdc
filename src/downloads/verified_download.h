#pragma once

// The download of one package into the staging cache: a pinned HTTPS client
// per hop, at most three redirects each approved again, the body streamed into
// a new exclusive file with SHA-256 computed on the way, and the file published
// under its final name only once its size and digest match.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "downloads/package_sources.h"
#include "downloads/response_head.h"
#include "platform/network.h"

namespace quillet::downloads {

inline constexpr int kMaxRedirects = 3;
inline constexpr std::string_view kUserAgent = "Harnel/0.1";
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kVerifiedSuffix = ".verified";

inline constexpr std::string_view kCancelledText = "Download cancelled. Nothing was installed.";
inline constexpr std::string_view kInterruptedPrefix = "Download interrupted: ";
inline constexpr std::string_view kCancelledWhileCopyingText = "Download cancelled";
inline constexpr std::string_view kMissingHostText = "Missing download hostname";
inline constexpr std::string_view kCannotResolveText = "Cannot resolve the manufacturer download host";
inline constexpr std::string_view kRestrictedAddressText =
    "The download host resolved to a restricted network address.";
inline constexpr std::string_view kRedirectLimitText = "The download exceeded the redirect limit.";
inline constexpr std::string_view kInvalidRedirectText = "Invalid redirect";
inline constexpr std::string_view kAnnouncedSizeText = "The server's package size does not match the signed catalog.";
inline constexpr std::string_view kPackageSizeOverflowText = "Package size overflow";
inline constexpr std::string_view kExceedsSizeText = "The package exceeds its signed size.";
inline constexpr std::string_view kIncompleteText = "The downloaded package is incomplete.";
inline constexpr std::string_view kDigestMismatchText =
    "The package hash does not match the signed catalog. The download was rejected.";

// What the signed manufacturer catalog says of one package.
struct CatalogPackageEntry {
  std::string url{};
  std::string manufacturer{};
  // Hexadecimal, either case.
  std::string sha256{};
  std::uint64_t size = 0;
};

// The running operation a download reports to and takes its cancel request from.
class DownloadMonitor {
 public:
  virtual ~DownloadMonitor() = default;
  virtual bool cancel_requested() const = 0;
  // The body bytes taken so far; the last of them may still wait in the batch
  // that is written next.
  virtual void report_progress(std::uint64_t completed_bytes) = 0;
  // The exact length the answer announced, once it is known; most monitors show none.
  virtual void report_total(std::uint64_t total_bytes) { (void)total_bytes; }
  // The flag behind cancel_requested(), for steps that watch a flag of their
  // own deep inside; none when the monitor answers from elsewhere.
  virtual const std::atomic<bool>* cancel_flag() const { return nullptr; }
};

// Every address the host resolves to, when each one may be contacted.
Result<std::vector<platform::IpAddress>> approved_addresses(const NetworkPolicy& network, const std::string& host);

// Downloads the package into the staging folder (created when missing) and
// answers the path of its published ".verified" file. After a failure no file
// of the download is left in the folder.
Result<std::filesystem::path> download_manufacturer_catalog_package(
    const CatalogPackageEntry& package, const std::filesystem::path& staging_folder, DownloadMonitor& monitor,
    const NetworkPolicy& network, const PackageSources& sources, base::UuidSource& uuids);

}  // namespace quillet::downloads
