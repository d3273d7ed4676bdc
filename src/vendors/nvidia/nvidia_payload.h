#pragma once

// Selected members of an NVIDIA package extracted into a fresh stage folder,
// where they stay held open with no sharing until the stage is removed, so the
// files whose digests and catalog membership are checked are the very files
// that were written. One extraction at a time uses a stage root: the lease file
// in the root is held for as long as the staged payload lives.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/digest.h"
#include "base/result.h"
#include "downloads/cache_files.h"
#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/bcj2/bcj2_decoder.h"
#include "formats/sevenzip/extraction_deadline.h"
#include "formats/sevenzip/header_cursor.h"
#include "platform/cache_files.h"
#include "vendors/nvidia/nvidia_package_texts.h"

namespace quillet::vendors::nvidia {

inline constexpr std::string_view kExtractionLeaseName = ".extract-lock";
inline constexpr std::string_view kStageNamePrefix = "extract-";
inline constexpr std::string_view kHeldMemberPrefix = "member-";
inline constexpr std::string_view kExtensionlessMember = "payload";
inline constexpr std::size_t kMemberIndexDigits = 4;
inline constexpr std::size_t kMaxPayloadExtensionBytes = 16;
// One stage of an earlier run may remain beside the new one.
inline constexpr std::size_t kMaxResidualStages = 1;
inline constexpr std::size_t kMaxResidualStageEntries = 256;
inline constexpr std::uint64_t kMaxResidualFileBytes = 268'435'456;
inline constexpr std::uint64_t kMaxStageRootBytes = 6'442'450'944;
inline constexpr std::uint64_t kStagingReserveBytes = 536'870'912;

inline constexpr std::string_view kLeaseNotEmptyText = "NVIDIA extraction lease must be empty";
inline constexpr std::string_view kInvalidStageNameText = "Invalid NVIDIA stage name";
inline constexpr std::string_view kInvalidStageIdentityText = "Invalid NVIDIA payload stage identity";
inline constexpr std::string_view kTwoRunLimitText = "NVIDIA payload storage reached its two-run limit";
inline constexpr std::string_view kResidualStageEntriesText = "NVIDIA residual stage exceeds its file limit";
inline constexpr std::string_view kResidualFileText = "NVIDIA residual file exceeds its bound";
inline constexpr std::string_view kStageRootBytesText = kPayloadRangeText;
inline constexpr std::string_view kUnexpectedStorageEntryText = "Unexpected NVIDIA payload storage entry";
inline constexpr std::string_view kSpaceUnverifiedText =
    "Available space for NVIDIA payload staging could not be verified";
// Filled with the needed bytes (the reserve included) and the available bytes, in decimal.
inline constexpr std::string_view kStagingNeedsText =
    "NVIDIA payload staging needs {} free bytes including a 512 MiB reserve; {} bytes are available";
inline constexpr std::string_view kExtensionBoundText = "NVIDIA payload extension exceeds its bound";
inline constexpr std::string_view kCannotCreateHeldPrefix = "Cannot create held NVIDIA payload: ";
inline constexpr std::string_view kHeldRemovalText = "Windows could not remove an exact held NVIDIA payload";
inline constexpr std::string_view kCannotRemoveStagePrefix = "Cannot remove empty NVIDIA payload stage: ";
inline constexpr std::string_view kMissingRetainedText = "A declared NVIDIA binary is missing from the retained stage";
inline constexpr std::string_view kBcj2InputCountText = "NVIDIA BCJ2 input count differs";
inline constexpr std::string_view kBcj2ChannelCountText = "NVIDIA BCJ2 channel count differs";
inline constexpr std::string_view kStreamUnavailableText = "NVIDIA stream is unavailable";
inline constexpr std::string_view kFolderOutputText = "NVIDIA payload folder size or CRC differs";
inline constexpr std::string_view kMemberOutputText = "Selected NVIDIA payload length or CRC differs";

// A single-coder folder's output is handed to the sink in pieces of at most this.
inline constexpr std::size_t kPayloadPieceBytes = 65'536;

// One extracted member, held open for reading, writing and removal with no sharing.
struct HeldPayload {
  platform::ExclusiveFile file;
  std::filesystem::path path{};
  std::string archive_path{};
  // Lower-case hexadecimal; empty until the member is complete.
  std::string sha256{};
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};

// A stage with its held files, the held folders above it and the lease. Letting
// it go removes the files and the stage folder; the lease file stays.
class StagedPayload {
 public:
  StagedPayload(downloads::HeldDirectoryChain root, platform::ExclusiveFile lease, downloads::HeldDirectoryChain stage,
                std::string stage_name);
  StagedPayload(StagedPayload&& other) noexcept;
  StagedPayload& operator=(StagedPayload&&) = delete;
  ~StagedPayload();

  const std::vector<HeldPayload>& files() const { return files_; }
  std::vector<HeldPayload>& files() { return files_; }
  const std::filesystem::path& stage_path() const { return stage_path_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  void set_total_bytes(std::uint64_t bytes) { total_bytes_ = bytes; }

  // Creates `name` in the stage as a new held file for the member `archive_path`.
  Result<void> add_held_file(const std::string& name, std::string archive_path);

 private:
  friend Result<void> remove_payload_stage(StagedPayload& staged);

  std::vector<HeldPayload> files_{};
  std::filesystem::path stage_path_{};
  std::string stage_name_{};
  std::optional<downloads::HeldDirectoryChain> root_{};
  std::optional<downloads::HeldDirectoryChain> stage_{};
  std::uint64_t total_bytes_ = 0;
  std::optional<platform::ExclusiveFile> lease_{};
};

// Deletes every held file through its handle and removes the stage folder;
// the first failure is answered, after everything else was still tried.
Result<void> remove_payload_stage(StagedPayload& staged);

struct RetainedBinary {
  std::string archive_path{};
  std::filesystem::path path{};
  const platform::ExclusiveFile* file = nullptr;
  std::string sha256{};
  std::uint64_t size = 0;
};

// The held file whose archive path equals `archive_path` byte for byte.
Result<RetainedBinary> find_retained_binary(const StagedPayload& staged, std::string_view archive_path);

// Refuses a root holding anything but the lease and at most one earlier stage
// within its bounds, and a volume without `needed_bytes` plus the reserve free.
Result<void> check_payload_staging_space(const downloads::HeldDirectoryChain& root, std::uint64_t needed_bytes);

// The reserve rule alone: `available_bytes` must cover `needed_bytes` and the reserve.
Result<void> require_staging_reserve(std::uint64_t needed_bytes, std::uint64_t available_bytes);

// Removes the stages that runs which ended without removing them left in the
// root: only `extract-` folders named by a canonical UUID, only their plain
// files, each through its own handle, and the folder only once it is empty and
// still the folder that was held. Anything else is left for the space check.
// The caller holds the lease, so no living extraction owns any of them.
void remove_abandoned_payload_stages(const downloads::HeldDirectoryChain& root);

// The held file's name for the `index`th selected member of `archive_path`.
Result<std::string> held_member_name(std::size_t index, std::string_view archive_path);

// Takes the lease under `stage_root` (created when missing), removes abandoned
// stages, checks the space for `needed_bytes`, and creates a fresh stage with
// one new held file per member path, in order, testing the deadline before each.
Result<StagedPayload> prepare_payload_stage(const std::filesystem::path& stage_root,
                                            std::span<const std::string> member_paths, std::uint64_t needed_bytes,
                                            const formats::sevenzip::ExtractionDeadline& deadline);

// The members of one folder being written: each member's range in the folder's
// output, and the running size, CRC-32 and SHA-256 of what it received.
struct PayloadMemberOutput {
  HeldPayload* held = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
  std::uint32_t crc32 = 0;
  base::Hasher sha256{base::DigestAlgorithm::sha256};
  // The flush of the held file, made once its last byte is written so that the
  // disk's wait overlaps the decoding of the members after it; its outcome,
  // a failure too, waits here for the members' final check.
  std::optional<Result<void>> flushed{};
};

// Receives one folder's decoded output in order and writes each selected
// member's bytes to the end of its held file as they pass.
class PayloadSink final : public formats::sevenzip::bcj2::ChunkSink {
 public:
  // `members` in offset order.
  PayloadSink(std::uint64_t output_size, std::span<PayloadMemberOutput*> members)
      : output_size_(output_size), members_(members) {}

  Result<void> write(std::span<const std::uint8_t> chunk) override;

  std::uint64_t position() const { return position_; }
  std::uint32_t crc32() const { return crc32_; }

 private:
  std::uint64_t output_size_;
  std::span<PayloadMemberOutput*> members_;
  std::size_t cursor_ = 0;
  std::uint64_t position_ = 0;
  std::uint32_t crc32_ = 0;
};

// Extracts the members `requested_paths` names out of `package`, whose directory
// `manifest` is, into a fresh stage under `stage_root`. The files come back
// flushed, positioned at their start and held; any failure leaves nothing of
// the run behind but the lease. The package's position is put back in every
// case. `cancel` and 600 seconds on `clock` bound the whole run.
Result<StagedPayload> extract_nvidia_payload(formats::ByteSource& package,
                                             const formats::sevenzip::ArchiveDirectory& manifest,
                                             std::span<const std::string> requested_paths,
                                             const std::filesystem::path& stage_root, const std::atomic<bool>& cancel,
                                             base::MonotonicClock& clock);

}  // namespace quillet::vendors::nvidia
