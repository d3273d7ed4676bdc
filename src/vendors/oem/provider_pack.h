#pragma once

// The resumable download of one manufacturer driver pack into the pack cache.
// It ends in one of three ways: a verified pack (token + ".verified") with its
// receipt; a pause that leaves the partial and its checkpoint for a later
// attempt; or a failure after which neither is left. A verified pack that an
// earlier download of the same offer left is checked again and answered
// without a request, so that repeating a download never adds a pack.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/digest.h"
#include "base/result.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "downloads/network_policy.h"
#include "model/scan/vendor_offer.h"
#include "platform/file_handle.h"
#include "vendors/oem/pack_cache.h"
#include "vendors/oem/pack_requests.h"

namespace quillet::vendors::oem {

// A checkpoint is saved once this many bytes arrived since the last one, or
// once this long has passed since it.
inline constexpr std::uint64_t kCheckpointEveryBytes = 8'388'608;
inline constexpr std::chrono::seconds kCheckpointEvery{2};

// Bytes done and the total when known.
using PackProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// What a pack download takes from outside besides the offer.
struct PackDownloadContext {
  const PackAddressPolicy& policy;
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
  base::MonotonicClock& monotonic;
  base::UuidSource& uuids;
};

struct TransferredPack {
  // Lower-case hexadecimal.
  std::string sha256{};
  std::uint64_t length = 0;
};

// The partial being written, with what the transfer's checkpoints need.
struct PartialTarget {
  const downloads::HeldDirectoryChain& folder;
  platform::ExclusiveFile& file;
  // None: the transfer cannot be resumed.
  Checkpoint* checkpoint = nullptr;
};

Result<TransferredPack> transfer_provider_pack(downloads::OfficialResponse& response, PartialTarget partial,
                                               std::optional<std::uint64_t> expected_total, std::uint64_t pack_limit,
                                               std::uint64_t start_count, base::Hasher& running,
                                               const std::atomic<bool>& cancel, const PackProgress& progress,
                                               const PackDownloadContext& context);

// Reads the partial from its current position (its start) to the end and
// proves its length and SHA-256.
Result<TransferredPack> finish_provider_pack(const platform::FileHandle& partial, std::uint64_t expected_length,
                                             std::string_view expected_sha256, std::uint64_t pack_limit,
                                             const std::atomic<bool>& cancel);

Result<VerifiedPack> download_oem_provider_pack(const model::VendorOffer& offer,
                                                const std::filesystem::path& cache_folder,
                                                const std::atomic<bool>& cancel, const PackProgress& progress,
                                                const PackDownloadContext& context);

}  // namespace quillet::vendors::oem
