#pragma once

// The checkpoint from which an interrupted manufacturer pack download resumes,
// the receipt that keeps a verified pack, and the listing of both that the
// window shows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::vendors::oem {

struct Checkpoint {
  std::uint32_t schema = 0;
  std::string token{};
  std::string offer_id{};
  std::string title{};
  std::string vendor{};
  std::string offer_binding{};
  std::string original_url{};
  std::string final_url{};
  std::string metadata_sha256{};
  std::string etag{};
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::string prefix_sha256{};
  std::uint64_t updated_at = 0;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
  static const json::RecordTable<Checkpoint> json_table;
};

inline constexpr std::uint32_t kCheckpointSchema = 1;

// A written checkpoint must stay below this many bytes, on saving and on reading.
inline constexpr std::size_t kCheckpointByteLimit = 16'385;

// "resume-" + SHA-256 of the offer identity + ".json".
std::string checkpoint_file_name(std::string_view offer_id);

// The compact form that is saved, or a refusal when it reaches the size limit.
Result<std::string> write_checkpoint(const Checkpoint& checkpoint);

// The checkpoint held by a file's bytes, with the download's texts for an
// oversized or unreadable record.
Result<Checkpoint> read_checkpoint(std::string_view bytes);

// The manufacturer's URL policy: the approved, normalized form of a package
// address of `vendor`, or the policy's own refusal.
using ProviderUrlPolicy = std::function<Result<std::string>(std::string_view vendor, std::string_view url)>;

inline constexpr std::size_t kMaxCheckpointTitleBytes = 4'096;
inline constexpr std::size_t kMinEtagBytes = 2;
inline constexpr std::size_t kMaxEtagBytes = 256;
// 3 GiB: the largest pack that a checkpoint may describe.
inline constexpr std::uint64_t kMaxCheckpointTotalBytes = 3'221'225'472;

// A strong entity tag: 2 to 256 bytes, quoted, with only "!" and 0x23..0x7E
// inside, so a weak tag (W/"...") is not one.
bool is_strong_etag(std::string_view etag);

// What a checkpoint that was read from `file_name` must satisfy before a
// download resumes from it.
Result<void> check_checkpoint(const Checkpoint& checkpoint, std::string_view file_name,
                              const ProviderUrlPolicy& url_policy);

// The offer that a download is about to fetch, as a checkpoint is compared with it.
struct CheckpointOffer {
  std::string_view offer_id{};
  std::string_view original_url{};
  // The binding computed for the offer now.
  std::string_view offer_binding{};
  // The package digest and size, where the offer states them.
  std::optional<std::string_view> package_sha256{};
  std::optional<std::uint64_t> size_bytes{};
};

// Whether a valid checkpoint belongs to `offer`, so that the download resumes
// from it rather than discarding it with its partial file. An offer that states
// no package digest matches no checkpoint; digests compare in either letter case.
bool checkpoint_matches_offer(const Checkpoint& checkpoint, const CheckpointOffer& offer);

// What a finished, verified pack in the cache is kept by: the offer it is the
// pack of, and the bytes its final verification saw. A verified pack that no
// receipt names is what a killed download left, and goes.
struct PackReceipt {
  std::uint32_t schema = 0;
  std::string token{};
  std::string offer_id{};
  std::string title{};
  std::string vendor{};
  std::string offer_binding{};
  std::string sha256{};
  std::uint64_t size = 0;
  std::uint64_t verified_at = 0;

  friend bool operator==(const PackReceipt&, const PackReceipt&) = default;
  static const json::RecordTable<PackReceipt> json_table;
};

inline constexpr std::uint32_t kPackReceiptSchema = 1;
inline constexpr std::size_t kPackReceiptByteLimit = 16'385;

// "pack-" + SHA-256 of the offer identity + ".json".
std::string pack_receipt_file_name(std::string_view offer_id);
bool is_pack_receipt_file_name(std::string_view name);

// The compact form that is saved, or a refusal when it reaches the size limit.
Result<std::string> write_pack_receipt(const PackReceipt& receipt);

// The receipt held by a file's bytes, checked against the name it was read from.
Result<PackReceipt> read_pack_receipt(std::string_view bytes, std::string_view file_name);

// One element of the answer of get_pending_downloads: an interrupted download,
// or a verified pack kept by its receipt (`stored`). A checkpoint may hold every
// byte of a pack whose verification has not run yet, so equal byte counts alone
// do not tell the two apart. Two more kinds show what else is in the cache: a
// checkpoint or receipt that cannot be read (`broken`, its file name standing
// for the offer, which discarding it removes alone), and a file this program
// never makes there (`foreign`, its name as the title and the cache's folder in
// `folder`, for the user to clear).
struct DownloadProgress {
  std::string offer_id{};
  std::string title{};
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t updated_at = 0;
  bool stored = false;
  bool broken = false;
  bool foreign = false;
  std::string folder{};

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
  static const json::RecordTable<DownloadProgress> json_table;
};

// The provider-pack folder entries that one pending-download listing accepts.
inline constexpr std::size_t kMaxPendingFolderEntries = 65;

Result<void> check_pending_folder_entries(std::size_t entry_count);

// A valid checkpoint with the length of its partial file.
struct PendingCheckpoint {
  Checkpoint checkpoint{};
  std::uint64_t partial_length = 0;
};

// The pending downloads, newest first, equal times in folder order; refused when
// a partial file's length does not fit its checkpoint.
Result<std::vector<DownloadProgress>> pending_downloads(const std::vector<PendingCheckpoint>& in_folder_order);

}  // namespace quillet::vendors::oem
