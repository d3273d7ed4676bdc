/*
 * Downloads a pack into the cache, resumes an interrupted one, and gives the file its verified
 * name once its signature, size and digest have passed. Under the cache lock, a still valid
 * earlier pack is reused; otherwise a matching checkpoint and its partial are proved and
 * continued, or a new partial is started. Bytes go through one running hash as they are written,
 * and checkpoints record that hash with its offset. The complete partial is read again, verified,
 * renamed and recorded in a receipt. A cleanup list removes the files of a failed download unless
 * a step clears it because they can be resumed.
 */
#include "vendors/oem/provider_pack.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "platform/file_cursor.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kNotEligibleText = "This OEM offer is not eligible for a verified download.";
constexpr std::string_view kPartialChangedText =
    "The interrupted OEM partial changed. It was rejected; start a new download.";
constexpr std::string_view kCannotTrimText = "Cannot trim an interrupted OEM partial";
constexpr std::string_view kCannotRestartText = "Cannot restart the OEM partial safely";
constexpr std::string_view kCannotRetirePreviousText = "Cannot retire the previous OEM checkpoint";
constexpr std::string_view kMetadataMismatchText =
    "The completed OEM package does not match its freshly obtained SHA-256 metadata. The partial and checkpoint "
    "were rejected.";
constexpr std::string_view kCannotRehashText = "Cannot rehash the complete OEM package";
constexpr std::string_view kCannotFlushCompleteText = "Cannot flush the complete OEM package";
constexpr std::string_view kCannotRetireCompletedText = "Cannot retire the completed OEM checkpoint";
constexpr std::string_view kCannotFinalizeText = "Cannot finalize the OEM package without overwriting another file";
constexpr std::string_view kCannotRemoveTemporaryText = "Cannot remove the completed OEM temporary file";
constexpr std::string_view kCannotFlushPartialText = "Cannot flush the OEM partial";
constexpr std::string_view kIncompleteBodyText = "The OEM package is incomplete. A supported checkpoint can resume it.";
constexpr std::string_view kCountOverflowText = "OEM package size overflow";
constexpr std::string_view kTooLongText = "The OEM package exceeds its expected size or cache budget.";
constexpr std::string_view kCannotWriteText = "Cannot write the OEM partial";
constexpr std::string_view kPausedText = "OEM transfer paused. A resume checkpoint was saved; nothing was installed.";
constexpr std::string_view kUnresumableText =
    "OEM transfer interrupted. This response cannot be resumed; nothing was installed.";
constexpr std::string_view kInvalidExpectationText = "The OEM package size or checksum is invalid.";
constexpr std::string_view kReadInterruptedText = "The OEM package transfer was interrupted";
constexpr std::string_view kFinalTooLongText =
    "The OEM package exceeds its expected size or the available cache budget.";
constexpr std::string_view kEmptyOrShortText = "The OEM package is empty or incomplete.";
constexpr std::string_view kFinalDigestText =
    "The OEM package SHA-256 does not match the catalog metadata. The file was rejected.";

constexpr int kRangeNotSatisfiable = 416;
constexpr int kResumedStatus = 206;

// The first `limit` characters of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit) {
  // Counts the bytes that begin a character and skips continuation bytes (10xxxxxx), so the cut
  // falls between characters. With a limit of 2, the bytes 61 C3 A9 62 are cut before 62: the
  // two-byte character stays whole and three bytes are returned.
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) != 0x80) {
      if (characters == limit) return std::string(text.substr(0, at));
      ++characters;
    }
  }
  return std::string(text);
}

// Both texts carry ErrorKind::cancelled, so a transfer broken by the network has the same kind as
// one the user stopped.
Error interruption(bool checkpointed) {
  return Error{std::string(checkpointed ? kPausedText : kUnresumableText), ErrorKind::cancelled, 0};
}

}  // namespace

Result<TransferredPack> transfer_provider_pack(downloads::OfficialResponse& response, PartialTarget partial,
                                               std::optional<std::uint64_t> expected_total, std::uint64_t pack_limit,
                                               std::uint64_t start_count, base::Hasher& running,
                                               const std::atomic<bool>& cancel, const PackProgress& progress,
                                               const PackDownloadContext& context) {
  // On entry `start_count`, the bytes already in `running` and the partial's write position must
  // agree. The loop keeps them in step: a block is written, then hashed, then counted, and
  // checkpoints are saved between blocks, so a saved offset matches its digest.
  std::uint64_t count = start_count;
  const auto save = [&](std::uint64_t offset) -> Result<void> {
    // Without a checkpoint saving does nothing and succeeds, so the loop need not ask whether the
    // answer can be resumed.
    if (partial.checkpoint == nullptr) return {};
    return write_checkpoint(partial.folder, partial.file, *partial.checkpoint, offset, running, context.policy,
                            {context.clock, context.uuids});
  };
  // An early stop keeps what a checkpoint can vouch for.
  const auto interrupted = [&]() -> Result<TransferredPack> {
    const bool checkpointed = count > 0 && partial.checkpoint != nullptr;
    if (checkpointed) {
      if (auto saved = save(count); !saved) return fail(saved.error());
    }
    return fail(interruption(checkpointed));
  };
  progress(count, expected_total);
  if (cancel.load()) return interrupted();
  std::uint64_t since_bytes = 0;
  std::chrono::nanoseconds since_time = context.monotonic.now();
  std::vector<std::byte> block(kPackReadBlockBytes);
  for (;;) {
    auto read = response.read(block);
    // A failed read is treated like a cancel: what was counted so far is checkpointed. If the
    // cancel arrives during a successful read, that block is dropped unwritten and a resume asks
    // for it again.
    if (!read || cancel.load()) return interrupted();
    if (*read == 0) {
      // The end of the body counts as completion when the total is met or was not known. The
      // checkpoint is then saved at the full length, so that a crash before the final checks
      // leaves a partial that resume_partial can finish without another request.
      if (count > 0 && (!expected_total || count == *expected_total)) {
        if (auto flushed = partial.file.flush(); !flushed) return fail(ErrorKind::io, kCannotFlushPartialText);
        if (auto saved = save(count); !saved) return fail(saved.error());
        return TransferredPack{running.current_hex(), count};
      }
      // A body that ends early, say after 600 of 1000 bytes, is an error, but its 600 bytes are
      // checkpointed first for a later resume.
      if (count > 0 && partial.checkpoint != nullptr) {
        if (auto saved = save(count); !saved) return fail(saved.error());
      }
      return fail(ErrorKind::io, kIncompleteBodyText);
    }
    if (*read > std::numeric_limits<std::uint64_t>::max() - count) return fail(kCountOverflowText);
    const std::uint64_t next = count + *read;
    // The limit is tested before the write: with 900 bytes stored and a total of 1000, a block of
    // 200 is refused and none of it reaches the partial.
    if (next > pack_limit || (expected_total && next > *expected_total)) return fail(kTooLongText);
    const std::span<const std::byte> piece = std::span(block).first(*read);
    if (auto written = partial.file.write_all(piece); !written) return fail(ErrorKind::io, kCannotWriteText);
    running.update(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    count = next;
    since_bytes += *read;
    progress(count, expected_total);
    const std::chrono::nanoseconds now = context.monotonic.now();
    // Whichever comes first, enough bytes or enough time, triggers a save, and both measures start
    // again from it. On a slow connection the time limit bounds how much work a crash can lose.
    if (since_bytes >= kCheckpointEveryBytes || now - since_time >= kCheckpointEvery) {
      if (auto saved = save(count); !saved) return fail(saved.error());
      since_bytes = 0;
      since_time = now;
    }
    if (cancel.load()) return interrupted();
  }
}

// Reads from the handle's current position to the end of the file, so the caller must rewind it
// first. Reading on to the end, and not just for the expected length, is what reveals surplus
// bytes.
Result<TransferredPack> finish_provider_pack(const platform::FileHandle& partial, std::uint64_t expected_length,
                                             std::string_view expected_sha256, std::uint64_t pack_limit,
                                             const std::atomic<bool>& cancel) {
  if (expected_length == 0 || expected_length > pack_limit ||
      !base::is_hex_any_case(expected_sha256, base::kSha256HexLength)) {
    return fail(kInvalidExpectationText);
  }
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::vector<char> block(kPackReadBlockBytes);
  std::uint64_t count = 0;
  for (;;) {
    if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
    auto read = platform::read_at_position(partial, block);
    if (!read) return fail(ErrorKind::io, kReadInterruptedText);
    if (*read == 0) break;
    if (*read > std::numeric_limits<std::uint64_t>::max() - count) return fail(kCountOverflowText);
    count += *read;
    // Stops at the first block that passes the expected length, without reading the rest of an
    // oversized file.
    if (count > std::min(pack_limit, expected_length)) return fail(kFinalTooLongText);
    hasher.update(std::string_view(block.data(), *read));
  }
  if (count == 0 || count != expected_length) return fail(kEmptyOrShortText);
  std::string digest = hasher.finish_hex();
  if (ascii_differs_ignore_case(digest, expected_sha256)) return fail(kFinalDigestText);
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  return TransferredPack{std::move(digest), count};
}

namespace {

// What every step of one pack download shares.
struct PackDownload {
  // The struct holds references and owns nothing. What they refer to lives in
  // download_oem_provider_pack or its caller and must outlast each step that uses the struct.
  const model::VendorOffer& offer;
  const PackFolders& folders;
  // The cache itself.
  const downloads::HeldDirectoryChain& folder;
  const std::string& checkpoint_name;
  const std::atomic<bool>& cancel;
  const PackProgress& progress;
  const PackDownloadContext& context;
};

// The pack an earlier download of this very offer left, verified again as it
// is now against what the catalog names now: the offer's digest and size, never
// the receipt's, which anyone able to write the cache could have rewritten. One
// of an offer that changed since, of an offer that states no digest, or one that
// no longer passes gives way to a fresh download; a cancel during the check
// ends the download.
Result<std::optional<VerifiedPack>> reuse_verified_pack(const PackDownload& pack) {
  auto holder = find_pack_receipt(pack.folders, pack.offer.id);
  if (!holder) return fail(holder.error());
  // A null holder means that no receipt exists for this offer, which is the normal case of a first
  // download and not an error.
  if (*holder == nullptr) return std::optional<VerifiedPack>();
  const std::string receipt_name = pack_receipt_file_name(pack.offer.id);
  auto receipt = load_pack_receipt(**holder, receipt_name);
  // A receipt that cannot be read vouches for nothing: it goes, the pack it
  // named (now named by nothing) with it, and the pack is fetched again.
  if (!receipt && receipt.error().kind == ErrorKind::invalid) {
    if (auto removed = downloads::remove_incomplete_file(**holder, receipt_name); !removed) {
      return fail(removed.error());
    }
    remove_abandoned_transfer_files(pack.folders, pack.context.policy);
    return std::optional<VerifiedPack>();
  }
  if (!receipt) return fail(receipt.error());
  auto binding = bind_oem_offer(pack.offer);
  if (!binding) return fail(binding.error());
  // The binding ties the receipt to the offer as it was then. A different binding, or an offer
  // without a digest, skips the check and goes straight to the discard below.
  if (receipt->offer_binding == *binding && pack.offer.metadata_sha256) {
    const std::string file_name = receipt->token + std::string(kVerifiedSuffix);
    // The digest to match is the offer's. The receipt's size serves as the expected size just when
    // the offer states none, and the digest still decides over the content.
    auto verified = verify_finished_pack(pack.offer, pack.folder.path() / file_name, file_name,
                                         *pack.offer.metadata_sha256, pack.offer.size_bytes.value_or(receipt->size),
                                         pack.cancel, pack.context.clock.now_unix_seconds());
    if (verified) {
      pack.progress(verified->size, verified->size);
      return std::optional<VerifiedPack>(std::move(*verified));
    }
    if (verified.error().kind == ErrorKind::cancelled) return fail(verified.error());
  }
  if (auto discarded = discard_verified_pack(pack.folders, **holder, *receipt); !discarded) {
    return fail(discarded.error());
  }
  return std::optional<VerifiedPack>();
}

// The checkpoint of an earlier transfer of this very offer; another offer's
// checkpoint is discarded with its files.
Result<std::optional<Checkpoint>> load_matching_checkpoint(const PackDownload& pack) {
  // Looking for the file first keeps "no checkpoint yet" apart from "a checkpoint that cannot be
  // loaded"; the second ends the download with its error.
  auto present = platform::look_without_following(pack.folder.path() / pack.checkpoint_name);
  if (!present) return fail(present.error());
  if (!*present) return std::optional<Checkpoint>();
  auto loaded = load_checkpoint(pack.folder, pack.checkpoint_name, pack.context.policy);
  if (!loaded) return fail(loaded.error());
  auto matches = checkpoint_matches_offer(*loaded, pack.offer);
  if (!matches) return fail(matches.error());
  if (*matches) return std::optional<Checkpoint>(std::move(*loaded));
  if (auto discarded = discard_transfer_files(pack.folder, *loaded); !discarded) {
    return fail(discarded.error());
  }
  return std::optional<Checkpoint>();
}

// The most bytes the pack may have, within the cache's room for files and bytes.
Result<std::uint64_t> pack_budget(const PackDownload& pack, const std::optional<Checkpoint>& checkpoint) {
  auto use = check_oem_cache_quota(pack.folder);
  if (!use) return fail(use.error());
  // A resumed transfer already has its partial and checkpoint in the count and needs one more
  // entry free; a new one needs three.
  if (use->files + 1 + (checkpoint ? 0 : 2) > kMaxCacheFiles)
    return fail(cache_room_refusal(kNoRoomText, *use, pack.folder));
  // The limit applies to the whole pack, but the prefix of a resumed one is already part of the
  // used bytes, so it is added back. With 700 bytes left and an offset of 300, the pack may take
  // 1000 before the reserve is subtracted.
  const std::uint64_t remaining = kMaxCacheBytes - use->bytes + (checkpoint ? checkpoint->offset : 0);
  if (remaining <= kCacheReserveBytes) return fail(kOverBudgetText);
  const std::uint64_t pack_limit = std::min(remaining - kCacheReserveBytes, kMaxPackBytes);
  // A pack known to be too large is refused here, before a request is sent. One of unknown size is
  // stopped by the same limit during the transfer.
  if ((pack.offer.size_bytes && *pack.offer.size_bytes > pack_limit) ||
      (checkpoint && checkpoint->total > pack_limit)) {
    return fail(kOverBudgetText);
  }
  return pack_limit;
}

// The token that names the transfer's files: the checkpoint's, or a new one.
Result<std::string> transfer_token(const std::optional<Checkpoint>& checkpoint, base::UuidSource& uuids) {
  // Reusing the token leads back to the partial that the checkpoint describes, since the file name
  // is made from it.
  if (checkpoint) return checkpoint->token;
  auto drawn = uuids.next_v4();
  if (!drawn) return fail(drawn.error());
  return std::move(*drawn);
}

// Proves the partial is the checkpoint's prefix and cuts it there; a partial
// the checkpoint already holds whole is the transferred pack.
Result<std::optional<TransferredPack>> resume_partial(const PackDownload& pack, platform::ExclusiveFile& partial,
                                                      const Checkpoint& checkpoint, const base::Hasher& running,
                                                      std::uint64_t& count) {
  auto facts = partial.facts();
  if (!facts) return fail(facts.error());
  // `running` must hold the hash of exactly the first `offset` bytes, as hash_partial_prefix
  // leaves it. A partial shorter than that has already failed there, so what remains to be found
  // is one that is too long or has other content.
  if (facts->size > checkpoint.total || ascii_differs_ignore_case(running.current_hex(), checkpoint.prefix_sha256)) {
    return fail(kPartialChangedText);
  }
  // Bytes may have been written after the last checkpoint. With an offset of 1000 and a file of
  // 1500 bytes, the last 500 are cut off, because no saved digest covers them and the server will
  // send them again.
  if (auto trimmed = platform::set_file_length(partial.handle(), checkpoint.offset); !trimmed) {
    return fail(ErrorKind::io, kCannotTrimText);
  }
  count = checkpoint.offset;
  // An offset equal to the total means the transfer had ended and just the final checks are
  // missing. Returning the pack here skips the request, which would ask for a range beyond the
  // end.
  if (checkpoint.offset != checkpoint.total) return std::optional<TransferredPack>();
  pack.progress(checkpoint.total, checkpoint.total);
  return std::optional<TransferredPack>(TransferredPack{running.current_hex(), checkpoint.total});
}

// Empties the partial for an answer that starts the pack again, retiring the
// old checkpoint, and makes a new one when the answer can be resumed.
Result<void> restart_partial(const PackDownload& pack, platform::ExclusiveFile& partial,
                             std::optional<Checkpoint>& checkpoint, const std::string& token,
                             const PackResponse& response, const ResponsePlan& plan, base::Hasher& running,
                             std::uint64_t& count) {
  const platform::FileHandle& handle = partial.handle();
  // Cutting the file does not move its position. Without the second call the first write would
  // land at the old offset and leave a gap of zeros before it.
  if (!platform::set_file_length(handle, 0) || !platform::set_file_position(handle, 0)) {
    return fail(ErrorKind::io, kCannotRestartText);
  }
  running = base::Hasher(base::DigestAlgorithm::sha256);
  count = 0;
  if (checkpoint) {
    // The old checkpoint describes bytes that are gone and is removed before a new body is
    // written. If a crash comes between the cut and this removal, the next download finds the
    // partial shorter than the checkpoint's offset and rejects it.
    if (auto retired = downloads::remove_incomplete_file(pack.folder, pack.checkpoint_name); !retired) {
      return fail(ErrorKind::io, kCannotRetirePreviousText);
    }
    checkpoint.reset();
  }
  const model::VendorOffer& offer = pack.offer;
  // A resume needs all three: the total to check the range, the entity tag to ask for the same
  // bytes, and the catalog digest to identify the content. If one is missing, `checkpoint` stays
  // empty and an interruption cannot be resumed. The new checkpoint reaches the disk with the
  // first save of the transfer.
  if (plan.total_known && offer.metadata_sha256 && plan.etag) {
    auto binding = bind_oem_offer(offer);
    if (!binding) return fail(binding.error());
    checkpoint = Checkpoint{.schema = kCheckpointSchema,
                            .token = token,
                            .offer_id = offer.id,
                            .title = first_characters(offer.title, kMaxCheckpointTitleCharacters),
                            .vendor = offer.vendor,
                            .offer_binding = std::move(*binding),
                            .original_url = offer.package_url,
                            .final_url = response.final_url,
                            .metadata_sha256 = base::ascii_lower(*offer.metadata_sha256),
                            .etag = *plan.etag,
                            .total = plan.total};
  }
  return {};
}

// Asks for the pack (the rest of it when the checkpoint still holds) and
// writes the answer into the partial. A transfer that stops with its
// checkpoint intact keeps the partial for a later resume.
Result<TransferredPack> fetch_pack(const PackDownload& pack, platform::ExclusiveFile& partial,
                                   std::optional<Checkpoint>& checkpoint, const std::string& token,
                                   std::uint64_t pack_limit, std::uint64_t count, base::Hasher& running,
                                   downloads::IncompleteFileCleanup& cleanup) {
  const PackDownloadContext& context = pack.context;
  auto response =
      send_pack_request(pack.offer, pack.cancel, checkpoint ? &*checkpoint : nullptr, context.policy, context.network);
  if (!response) {
    // The request failed before the partial was touched, so the partial and its checkpoint are
    // taken off the cleanup list and remain for another attempt.
    if (checkpoint) cleanup.clear();
    return fail(response.error());
  }
  if (checkpoint) {
    const int status = response->response->head().status;
    // The server answered the range with another entity tag or cannot serve it. The pack is
    // requested once more without range headers; the full answer then leads to restart_partial.
    if ((status == kResumedStatus && header_differs(response->response->head(), checkpoint->etag)) ||
        status == kRangeNotSatisfiable) {
      response->response.reset();
      response = send_pack_request(pack.offer, pack.cancel, nullptr, context.policy, context.network);
      if (!response) return fail(response.error());
    }
  }
  const platform::HttpsResponseHead& head = response->response->head();
  // Range headers were sent just to the checkpoint's final address. For an answer from elsewhere
  // the checkpoint is withheld, so that a 206 from there is refused as unsolicited.
  const Checkpoint* from_final = checkpoint && response->final_url == checkpoint->final_url ? &*checkpoint : nullptr;
  auto plan = classify_pack_response(head.status, head, from_final, pack.offer.size_bytes, pack_limit);
  if (!plan) return fail(plan.error());
  if (!plan->continues_checkpoint) {
    if (auto restarted = restart_partial(pack, partial, checkpoint, token, *response, *plan, running, count);
        !restarted) {
      return fail(restarted.error());
    }
  }
  const std::optional<std::uint64_t> total = plan->total_known ? std::optional(plan->total) : std::nullopt;
  // The checkpoint is read after restart_partial because that call may have replaced or emptied
  // it.
  auto moved = transfer_provider_pack(*response->response, {pack.folder, partial, checkpoint ? &*checkpoint : nullptr},
                                      total, pack_limit, count, running, pack.cancel, pack.progress, context);
  if (!moved) {
    if (checkpoint) {
      // What decides is the checkpoint on disk, not the one in memory: the files are kept if it
      // loads, belongs to this offer and claims no more bytes than the partial has. Otherwise the
      // cleanup list removes both.
      auto saved = load_checkpoint(pack.folder, pack.checkpoint_name, context.policy);
      auto facts = partial.facts();
      if (saved && facts && facts->size >= saved->offset) {
        auto matches = checkpoint_matches_offer(*saved, pack.offer);
        if (matches && *matches) cleanup.clear();
      }
    }
    return fail(moved.error());
  }
  return std::move(*moved);
}

// Reads the whole partial again against the offer's digest, makes it durable
// and retires its checkpoint.
Result<TransferredPack> prove_complete_pack(const PackDownload& pack, platform::ExclusiveFile& partial,
                                            const TransferredPack& transferred, std::uint64_t pack_limit) {
  const model::VendorOffer& offer = pack.offer;
  // The running hash exposes a wrong pack without another read of the file. From here on
  // `transferred.sha256` stands for the offer's digest where there is one, and the second read is
  // compared with it.
  if (offer.metadata_sha256 && ascii_differs_ignore_case(transferred.sha256, *offer.metadata_sha256)) {
    return fail(kMetadataMismatchText);
  }
  const platform::FileHandle& handle = partial.handle();
  if (auto rewound = platform::set_file_position(handle, 0); !rewound) return fail(ErrorKind::io, kCannotRehashText);
  auto finished = finish_provider_pack(handle, transferred.length, transferred.sha256, pack_limit, pack.cancel);
  if (!finished) return fail(finished.error());
  // The content is flushed before the checkpoint goes. In the reverse order a crash could leave
  // neither a durable pack nor a way to resume it.
  if (auto flushed = partial.flush(); !flushed) return fail(ErrorKind::io, kCannotFlushCompleteText);

  auto still_checkpointed = platform::look_without_following(pack.folder.path() / pack.checkpoint_name);
  if (!still_checkpointed) return fail(ErrorKind::io, kCannotRetireCompletedText);
  if (*still_checkpointed) {
    if (auto retired = downloads::remove_incomplete_file(pack.folder, pack.checkpoint_name); !retired) {
      return fail(ErrorKind::io, kCannotRetireCompletedText);
    }
  }
  if (auto stop = check_cancelled(pack.cancel); !stop) return fail(stop.error());
  return finished;
}

// The pack is verified under its partial name and takes the verified name only
// afterwards, so that no crash leaves a name claiming a check nobody made. Its
// receipt comes last: a pack killed before it is unnamed and goes at the next look.
Result<VerifiedPack> publish_verified_pack(const PackDownload& pack, std::optional<platform::ExclusiveFile>& partial,
                                           const std::string& partial_name, const std::string& token,
                                           const TransferredPack& finished, downloads::IncompleteFileCleanup& cleanup) {
  const std::string verified_name = token + std::string(kVerifiedSuffix);
  // The exclusive handle is closed because verification goes by the file's path. The file is
  // opened again below to rename it.
  partial.reset();
  auto verified = verify_finished_pack(pack.offer, pack.folder.path() / partial_name, verified_name, finished.sha256,
                                       finished.length, pack.cancel, pack.context.clock.now_unix_seconds());
  if (!verified) return fail(verified.error());
  {
    auto reopened = downloads::open_cache_file_exclusive(pack.folder, partial_name, true, false);
    if (!reopened) return fail(ErrorKind::io, kCannotFinalizeText);
    partial.emplace(std::move(*reopened));
  }
  auto unchanged = partial->facts();
  // The file was closed for a moment, so its size is compared with the verified one, and a second
  // link would mean that another name leads to the same content.
  if (!unchanged || unchanged->size != verified->size || unchanged->link_count != 1) {
    return fail(ErrorKind::io, kCannotFinalizeText);
  }
  // The rename is made of two steps, adding the verified name and removing the partial one, so
  // that a file already holding the verified name makes it fail instead of being replaced.
  if (auto named = partial->add_name_without_replacing(verified_name); !named) {
    return fail(ErrorKind::io, kCannotFinalizeText);
  }
  // Until the receipt is written the new name is on the cleanup list too, so a failure below does
  // not leave a pack without a receipt.
  cleanup.add(verified_name);
  if (auto unnamed = partial->remove(); !unnamed) return fail(ErrorKind::io, kCannotRemoveTemporaryText);
  partial.reset();
  auto binding = bind_oem_offer(pack.offer);
  if (!binding) return fail(binding.error());
  const PackReceipt receipt{.schema = kPackReceiptSchema,
                            .token = token,
                            .offer_id = pack.offer.id,
                            .title = first_characters(pack.offer.title, kMaxCheckpointTitleCharacters),
                            .vendor = pack.offer.vendor,
                            .offer_binding = std::move(*binding),
                            .sha256 = verified->sha256,
                            .size = verified->size,
                            .verified_at = verified->verified_at};
  if (auto recorded = write_pack_receipt(pack.folders.receipts, receipt, pack.context.uuids); !recorded) {
    return fail(recorded.error());
  }
  cleanup.clear();
  return verified;
}

}  // namespace

Result<VerifiedPack> download_oem_provider_pack(const model::VendorOffer& offer,
                                                const std::filesystem::path& cache_folder,
                                                const std::atomic<bool>& cancel, const PackProgress& progress,
                                                const PackDownloadContext& context) {
  if (!offer.can_download || !is_verifiable_oem_offer(offer, context.policy)) return fail(kNotEligibleText);
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  auto folders = open_pack_folders(cache_folder);
  if (!folders) return fail(folders.error());
  const downloads::HeldDirectoryChain* folder = &folders->cache;
  // The lock is held until this function returns. It must be taken before the abandoned files are
  // removed, since the files of another running download could look abandoned.
  auto lock = lock_cache(*folder);
  if (!lock) return fail(lock.error());

  const std::string checkpoint_name = checkpoint_file_name(offer.id);
  const PackDownload pack{offer, *folders, *folder, checkpoint_name, cancel, progress, context};
  // Leftovers go before the budget is measured, so they do not count against the new pack.
  remove_abandoned_transfer_files(*folders, context.policy);
  auto reused = reuse_verified_pack(pack);
  if (!reused) return fail(reused.error());
  if (*reused) return std::move(**reused);
  auto checkpoint = load_matching_checkpoint(pack);
  if (!checkpoint) return fail(checkpoint.error());
  auto pack_limit = pack_budget(pack, *checkpoint);
  if (!pack_limit) return fail(pack_limit.error());
  auto token = transfer_token(*checkpoint, context.uuids);
  if (!token) return fail(token.error());

  const std::string partial_name = *token + std::string(kPartialSuffix);
  downloads::IncompleteFileCleanup cleanup(*folder);
  // Declared after the list, so that the partial is closed before the list removes it.
  std::optional<platform::ExclusiveFile> partial;
  {
    // With a checkpoint the existing partial is opened; without one a new file is made under the
    // new token.
    auto opened = downloads::open_cache_file_exclusive(*folder, partial_name, true, !*checkpoint);
    if (!opened) return fail(opened.error());
    partial.emplace(std::move(*opened));
  }
  // Both names are listed after the open has succeeded, so a failed open deletes nothing. From
  // here a return removes them unless the list was cleared.
  cleanup.add(partial_name);
  cleanup.add(checkpoint_name);

  auto running = hash_partial_prefix(partial->handle(), *checkpoint ? (*checkpoint)->offset : 0, cancel);
  if (!running) {
    // A cancel during the re-hash says nothing against the partial, so a resumable one is kept.
    // Other failures mean it is unreadable or too short, and it is removed with its checkpoint.
    if (running.error().kind == ErrorKind::cancelled && *checkpoint) cleanup.clear();
    return fail(running.error());
  }
  std::uint64_t count = 0;
  std::optional<TransferredPack> transferred;
  if (*checkpoint) {
    auto resumed = resume_partial(pack, *partial, **checkpoint, *running, count);
    if (!resumed) return fail(resumed.error());
    transferred = std::move(*resumed);
  }
  if (!transferred) {
    auto fetched = fetch_pack(pack, *partial, *checkpoint, *token, *pack_limit, count, *running, cleanup);
    if (!fetched) return fail(fetched.error());
    transferred = std::move(*fetched);
  }
  // The cleanup list is still armed here: a failure or a cancel in the final checks removes the
  // partial, and the next download starts from the beginning.
  auto finished = prove_complete_pack(pack, *partial, *transferred, *pack_limit);
  if (!finished) return fail(finished.error());
  return publish_verified_pack(pack, partial, partial_name, *token, *finished, cleanup);
}

}  // namespace quillet::vendors::oem
