#pragma once

// The Micro-Star archives read over HTTP byte ranges: the archive's tail and
// central directory, single members by their exact ranges, and the whole
// archive streamed to a file. The entity tag of the first answer binds every
// later read, so a server-side change between two reads ends the work instead
// of mixing revisions.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/official_metadata.h"
#include "formats/url.h"
#include "formats/zip/zip_reader.h"
#include "platform/cache_files.h"
#include "platform/network.h"
#include "vendors/msi/msi_package_library.h"
#include "vendors/msi/msi_range_head.h"

namespace quillet::vendors::msi {

inline constexpr std::string_view kMsiLanArchivePath = "/dvr_exe/mb/realtek_pcielan_w11.zip";
inline constexpr std::string_view kMsiAudioArchivePath = "/dvr_exe/mb/realtek_audio_R.zip";
inline constexpr std::string_view kMsiMetadataUserAgent = "Quillet Driver/0.1 official driver metadata";

inline constexpr std::uint64_t kMsiTailBytes = 65'557;
// The shared ZIP reader's refusal of an archive without an end record, in this source's words.
inline constexpr std::string_view kZipNoDirectoryText = "MSI package has no supported ZIP directory";
inline constexpr std::uint64_t kMsiDirectoryMaxBytes = 1'048'576;
inline constexpr std::size_t kMsiMaxAddresses = 32;
inline constexpr std::uint16_t kMsiPort = 443;
inline constexpr std::size_t kMsiTransferPieceBytes = 65'536;
// A range read is small: the answer head and each later read may stall this
// long, and the whole exchange may last the second figure.
inline constexpr downloads::OfficialTimeouts kMsiRangeTimeouts{std::chrono::seconds(25), std::chrono::seconds(60)};
// The whole archive (up to 256 MiB) may take the transfer deadline; each read
// may still stall only as long as a range read.
inline constexpr std::chrono::seconds kMsiTransferDeadline{600};
inline constexpr downloads::OfficialTimeouts kMsiTransferTimeouts{std::chrono::seconds(25), kMsiTransferDeadline};

inline constexpr std::string_view kMsiCancelledText = "MSI download cancelled";

// The connection of one archive: its address and the public addresses it was
// resolved to once; nothing is looked up again.
struct MsiClient {
  formats::Url url{};
  std::vector<platform::IpAddress> addresses{};
  const downloads::NetworkPolicy* network = nullptr;
};

// One archive's metadata, pinned to the entity tag of its tail answer.
struct MsiArchiveMetadata {
  // After a redirect: the mirror's address and client.
  MsiClient client{};
  std::string etag{};
  std::uint64_t total_size = 0;
  std::uint64_t directory_offset = 0;
  std::vector<formats::zip::ZipEntry> entries{};
};

// One accepted range answer.
struct MsiPartialContent {
  std::string body{};
  std::string etag{};
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

// Bytes written so far and the archive's total.
using MsiTransferProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

Result<formats::Url> check_msi_package_url(std::string_view address);

Result<MsiClient> open_msi_metadata_client(const formats::Url& url, const downloads::NetworkPolicy& network);

Result<MsiArchiveMetadata> fetch_msi_zip_metadata(std::string_view address, const downloads::NetworkPolicy& network);

// `response`'s head is judged, then its body read up to `maximum` + 1 bytes.
Result<MsiPartialContent> parse_partial_content(downloads::OfficialResponse& response,
                                                const std::optional<MsiExpectedRange>& expected,
                                                std::optional<std::string_view> expected_etag, std::uint64_t maximum);

Result<std::string> read_msi_range(const MsiArchiveMetadata& metadata, std::uint64_t offset, std::uint64_t length,
                                   std::uint64_t maximum);

Result<std::string> read_remote_zip_member(const MsiArchiveMetadata& metadata, const formats::zip::ZipEntry& entry);

// The SHA-256 (64 lower-case hexadecimal digits) of the archive written to
// `file`. The caller removes a partly written file.
Result<std::string> transfer_msi_archive(const MsiArchiveMetadata& metadata, platform::ExclusiveFile& file,
                                         const std::atomic<bool>& cancel, const MsiTransferProgress& progress);

}  // namespace quillet::vendors::msi
