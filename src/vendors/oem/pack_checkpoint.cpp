/*
 * Turns checkpoints and pack receipts into JSON text and back, and decides whether a decoded
 * record may be used for a given file name and offer. It works on values alone: callers bring the
 * bytes, file names and partial lengths, and do the file access themselves. For a checkpoint the
 * steps are separate: read_checkpoint only decodes, check_checkpoint then tests the fields and the
 * file name, and checkpoint_matches_offer assumes a record that has passed both. A receipt is
 * decoded and checked in one call by read_pack_receipt. Records are tied to their files by a name
 * derived from the offer identity, so a record found under another name is refused.
 */
#include "vendors/oem/pack_checkpoint.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "json/record.h"

namespace quillet::vendors::oem {

const json::RecordTable<DownloadProgress> DownloadProgress::json_table{
    "DownloadProgress",
    json::Strict,
    json::field("offerId", &DownloadProgress::offer_id),
    json::field("title", &DownloadProgress::title),
    json::field("downloadedBytes", &DownloadProgress::downloaded_bytes),
    json::field("totalBytes", &DownloadProgress::total_bytes),
    json::field("updatedAt", &DownloadProgress::updated_at),
    json::field("stored", &DownloadProgress::stored),
    json::field("broken", &DownloadProgress::broken, json::defaulted),
    json::field("foreign", &DownloadProgress::foreign, json::defaulted),
    json::field("folder", &DownloadProgress::folder, json::defaulted)};

// These keys are the format of the checkpoint file on disk, so changing one affects files that
// earlier runs have saved.
const json::RecordTable<Checkpoint> Checkpoint::json_table{"Checkpoint",
                                                           json::Strict,
                                                           json::field("schema", &Checkpoint::schema),
                                                           json::field("token", &Checkpoint::token),
                                                           json::field("offerId", &Checkpoint::offer_id),
                                                           json::field("title", &Checkpoint::title),
                                                           json::field("vendor", &Checkpoint::vendor),
                                                           json::field("offerBinding", &Checkpoint::offer_binding),
                                                           json::field("originalUrl", &Checkpoint::original_url),
                                                           json::field("finalUrl", &Checkpoint::final_url),
                                                           json::field("metadataSha256", &Checkpoint::metadata_sha256),
                                                           json::field("etag", &Checkpoint::etag),
                                                           json::field("total", &Checkpoint::total),
                                                           json::field("offset", &Checkpoint::offset),
                                                           json::field("prefixSha256", &Checkpoint::prefix_sha256),
                                                           json::field("updatedAt", &Checkpoint::updated_at)};

const json::RecordTable<PackReceipt> PackReceipt::json_table{"PackReceipt",
                                                             json::Strict,
                                                             json::field("schema", &PackReceipt::schema),
                                                             json::field("token", &PackReceipt::token),
                                                             json::field("offerId", &PackReceipt::offer_id),
                                                             json::field("title", &PackReceipt::title),
                                                             json::field("vendor", &PackReceipt::vendor),
                                                             json::field("offerBinding", &PackReceipt::offer_binding),
                                                             json::field("sha256", &PackReceipt::sha256),
                                                             json::field("size", &PackReceipt::size),
                                                             json::field("verifiedAt", &PackReceipt::verified_at)};

namespace {

// The name builder and the name test below share these two parts, so that a name the one builds
// has the prefix, suffix and length the other expects.
constexpr std::string_view kReceiptPrefix = "pack-";
constexpr std::string_view kReceiptSuffix = ".json";
constexpr std::string_view kReceiptTooLarge = "The OEM pack receipt exceeds its size limit.";
constexpr std::string_view kCorruptReceipt =
    "The OEM pack receipt is corrupt; discard the stored pack to download it again.";
constexpr std::string_view kReceiptNameDiffers = "The OEM pack receipt identity does not match its filename.";
constexpr std::string_view kInvalidCheckpoint = "The interrupted OEM download has an invalid checkpoint.";

}  // namespace

// The lower size bound is tested first because front(), back() and the subtraction for the inner
// part need it: a lone quote has size 1 and would make size() - 2 wrap around. The two-byte tag ""
// passes, since its inner part is empty and all_of holds for an empty range.
bool is_strong_etag(std::string_view etag) {
  if (etag.size() < kMinEtagBytes || etag.size() > kMaxEtagBytes || etag.front() != '"' || etag.back() != '"') {
    return false;
  }
  const std::string_view inner = etag.substr(1, etag.size() - 2);
  // The quote itself (0x22) falls between "!" (0x21) and the range, so a tag cannot contain a
  // second quoted part. Spaces, control characters and 0x7F fail too. A byte of 0x80 or more fails
  // whether char is signed, where it is negative, or unsigned, where it exceeds 0x7E.
  return std::all_of(inner.begin(), inner.end(), [](char c) { return c == '!' || (c >= 0x23 && c <= 0x7E); });
}

// Hashing gives a name of fixed length and plain characters whatever the identity holds; the
// identities here contain colons, which Windows does not allow in file names.
std::string checkpoint_file_name(std::string_view offer_id) { return "resume-" + base::sha256_hex(offer_id) + ".json"; }

Result<std::string> write_checkpoint(const Checkpoint& checkpoint) {
  auto bytes = json::write_checked(checkpoint);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  // The limit itself is refused: 16,384 bytes pass and 16,385 do not. read_checkpoint applies the
  // same comparison, so a record accepted here is not refused for its size when it is read back.
  if (bytes->size() >= kCheckpointByteLimit) {
    return fail(ErrorKind::too_large, "The OEM checkpoint exceeds its size limit.");
  }
  return bytes;
}

Result<Checkpoint> read_checkpoint(std::string_view bytes) {
  if (bytes.size() >= kCheckpointByteLimit) {
    return fail(ErrorKind::too_large, "The OEM checkpoint exceeds its size limit.");
  }
  // Success means only that the text decoded into the fields. Ranges, addresses and the file name
  // are still untested until check_checkpoint runs.
  auto checkpoint = json::read<Checkpoint>(bytes);
  if (!checkpoint) {
    return fail("The OEM checkpoint is corrupt; preserve it for diagnostics or discard the interrupted download.");
  }
  return checkpoint;
}

Result<void> check_checkpoint(const Checkpoint& checkpoint, std::string_view file_name,
                              const ProviderUrlPolicy& url_policy) {
  // A token that is no UUID at all is refused by name; one in another spelling
  // falls with the rest of the checkpoint's rules below.
  if (!base::parse_uuid_text(checkpoint.token)) {
    return fail("Invalid partial-file identity");
  }
  // The approved form returned here, not the stored spelling, goes into the expected identity
  // below.
  auto original = url_policy(checkpoint.vendor, checkpoint.original_url);
  if (!original) {
    return std::unexpected(std::move(original.error()));
  }
  // The final address only has to be approved; its normalized form is dropped and the checkpoint
  // is left unchanged.
  if (auto final_url = url_policy(checkpoint.vendor, checkpoint.final_url); !final_url) {
    return std::unexpected(std::move(final_url.error()));
  }
  // The identity is recomputed from the vendor and address instead of being taken from the record.
  // A vendor stored as "ACME" gives "provider:acme:" followed by the 64 hexadecimal digits of the
  // approved address, so editing the vendor, address or identity alone breaks the match.
  const std::string expected_offer_id =
      "provider:" + base::ascii_lower(checkpoint.vendor) + ":" + base::sha256_hex(*original);
  using base::kSha256HexLength;
  // An offset of at least 1 and a total no smaller than it also rule out a zero total. Offset
  // equal to total is accepted, because all bytes may have arrived before verification ran.
  const bool sound = base::parse_v4_uuid(checkpoint.token) && checkpoint.schema == kCheckpointSchema &&
                     checkpoint.offer_id == expected_offer_id && checkpoint.title.size() <= kMaxCheckpointTitleBytes &&
                     base::is_hex_any_case(checkpoint.offer_binding, kSha256HexLength) &&
                     base::is_hex_any_case(checkpoint.metadata_sha256, kSha256HexLength) &&
                     base::is_hex_any_case(checkpoint.prefix_sha256, kSha256HexLength) &&
                     is_strong_etag(checkpoint.etag) && checkpoint.offset >= 1 &&
                     checkpoint.total >= checkpoint.offset && checkpoint.total <= kMaxCheckpointTotalBytes;
  if (!sound) {
    return fail(std::string(kInvalidCheckpoint));
  }
  // Tested last, when the identity is known to agree with the record's own address. What remains
  // is a sound checkpoint lying under another offer's name.
  if (file_name != checkpoint_file_name(checkpoint.offer_id)) {
    return fail("The OEM checkpoint identity does not match its filename.");
  }
  return {};
}

std::string pack_receipt_file_name(std::string_view offer_id) {
  return std::string(kReceiptPrefix) + base::sha256_hex(offer_id) + std::string(kReceiptSuffix);
}

// The exact length (5 + 64 + 5 = 74) keeps prefix and suffix from overlapping and makes the substr
// position valid. Only the form of the name is judged, and upper-case digits fail; whether the
// file holds a usable receipt is for read_pack_receipt to say.
bool is_pack_receipt_file_name(std::string_view name) {
  return name.size() == kReceiptPrefix.size() + base::kSha256HexLength + kReceiptSuffix.size() &&
         name.starts_with(kReceiptPrefix) && name.ends_with(kReceiptSuffix) &&
         base::is_lower_hex(name.substr(kReceiptPrefix.size(), base::kSha256HexLength), base::kSha256HexLength);
}

Result<std::string> write_pack_receipt(const PackReceipt& receipt) {
  auto bytes = json::write_checked(receipt);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() >= kPackReceiptByteLimit) return fail(ErrorKind::too_large, kReceiptTooLarge);
  return bytes;
}

Result<PackReceipt> read_pack_receipt(std::string_view bytes, std::string_view file_name) {
  if (bytes.size() >= kPackReceiptByteLimit) return fail(ErrorKind::too_large, kReceiptTooLarge);
  auto receipt = json::read<PackReceipt>(bytes);
  using base::kSha256HexLength;
  // The failed decode must stay first, since the tests after it dereference the result. Unlike a
  // checkpoint's digests, which may use either letter case, a receipt's must be lower case. Every
  // failure in this condition gives the one corrupt-receipt text.
  if (!receipt || receipt->schema != kPackReceiptSchema || !base::parse_v4_uuid(receipt->token) ||
      receipt->title.size() > kMaxCheckpointTitleBytes ||
      !base::is_lower_hex(receipt->offer_binding, kSha256HexLength) ||
      !base::is_lower_hex(receipt->sha256, kSha256HexLength) || receipt->size == 0 ||
      receipt->size > kMaxCheckpointTotalBytes) {
    return fail(kCorruptReceipt);
  }
  // The receipt's identity is hashed again, so a receipt copied to another offer's file name is
  // not taken for that offer's.
  if (file_name != pack_receipt_file_name(receipt->offer_id)) return fail(kReceiptNameDiffers);
  return receipt;
}

bool checkpoint_matches_offer(const Checkpoint& checkpoint, const CheckpointOffer& offer) {
  // The address is compared exactly as stored, without normalizing. The digest's presence is
  // tested before it is dereferenced. A missing size accepts any total, while a stated one must be
  // equal: a checkpoint for 500 bytes does not match an offer of 501.
  return checkpoint.offer_id == offer.offer_id && checkpoint.original_url == offer.original_url &&
         base::equal_ignore_ascii_case(checkpoint.offer_binding, offer.offer_binding) && offer.package_sha256 &&
         base::equal_ignore_ascii_case(checkpoint.metadata_sha256, *offer.package_sha256) &&
         (!offer.size_bytes || checkpoint.total == *offer.size_bytes);
}

Result<void> check_pending_folder_entries(std::size_t entry_count) {
  // 65 entries are accepted and 66 refused.
  if (entry_count > kMaxPendingFolderEntries) {
    return fail("The interrupted-download listing exceeds its limit.");
  }
  return {};
}

Result<std::vector<DownloadProgress>> pending_downloads(const std::vector<PendingCheckpoint>& in_folder_order) {
  std::vector<DownloadProgress> pending;
  pending.reserve(in_folder_order.size());
  for (const PendingCheckpoint& pending_checkpoint : in_folder_order) {
    const Checkpoint& checkpoint = pending_checkpoint.checkpoint;
    // The partial may run past the offset, by bytes written after the last checkpoint, but may not
    // fall short of it or exceed the total. With offset 100 and total 300, lengths 100 to 300
    // pass, while 99 and 301 fail. One misfit refuses the entire listing, not just its own entry.
    if (pending_checkpoint.partial_length < checkpoint.offset || pending_checkpoint.partial_length > checkpoint.total) {
      return fail("The cached OEM partial length differs from its checkpoint.");
    }
    // Progress is the checkpoint's offset, not the partial's length: a partial of 150 bytes with
    // offset 100 shows 100. The flags stay false, which marks the entry as an interrupted
    // download.
    pending.push_back({.offer_id = checkpoint.offer_id,
                       .title = checkpoint.title,
                       .downloaded_bytes = checkpoint.offset,
                       .total_bytes = checkpoint.total,
                       .updated_at = checkpoint.updated_at});
  }
  // Stability is what keeps entries with equal times in folder order.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const DownloadProgress& a, const DownloadProgress& b) { return a.updated_at > b.updated_at; });
  return pending;
}

}  // namespace quillet::vendors::oem
