/*
 * Downloads one OEM offer into a locked cache folder, resuming an earlier partial when its
 * checkpoint still fits the offer. Bytes go from the response into the partial file and a running
 * SHA-256, and checkpoints saved along the way record how far both have come. The complete file is
 * then read back from disk, hashed again and verified before it gets its verified name. A cleanup
 * list holds the names of files in progress, so an error return removes them unless the list was
 * cleared first.
 */
#include "vendors/oem_packs/provider_pack.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "platform/file_cursor.h"

namespace quillet::provider_download {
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
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // A byte of the form 10xxxxxx continues the character before it, so only other bytes are
    // counted and the cut falls in front of one of them. With limit 2, the bytes 61 C3 A9 62 count
    // 1 at 61 and 2 at C3, pass over A9 and stop at 62, which keeps the first three bytes.
    if ((byte & 0xC0) != 0x80) {
      if (characters == limit) return std::string(text.substr(0, at));
      ++characters;
    }
  }
  return std::string(text);
}

Error interruption(bool checkpointed) {
  return Error{std::string(checkpointed ? kPausedText : kUnresumableText), ErrorKind::cancelled, 0};
}

}  // namespace

// Returns the digest and length of the whole pack, not just of the bytes fetched now. For that,
// `running` must already have taken in the first `start_count` bytes and the file must be
// positioned right after them. With a null checkpoint in `partial`, every save succeeds without
// doing anything.
Result<TransferredPack> transfer_provider_pack(download::OfficialResponse& response, PartialTarget partial,
                                               std::optional<std::uint64_t> expected_total, std::uint64_t pack_limit,
                                               std::uint64_t start_count, base::Hasher& running,
                                               const std::atomic<bool>& cancel, const PackProgress& progress,
                                               const PackDownloadContext& context) {
  std::uint64_t count = start_count;
  const auto save = [&](std::uint64_t offset) -> Result<void> {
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
    // When cancel is seen here, a block that was just read is dropped unwritten. `count` still
    // equals what was written and hashed, so the saved offset stays true.
    if (!read || cancel.load()) return interrupted();
    if (*read == 0) {
      // A read of zero bytes marks the end of the body. Without an expected total any non-empty
      // body counts as complete; with one, the count must match it exactly.
      if (count > 0 && (!expected_total || count == *expected_total)) {
        if (auto flushed = partial.file.flush(); !flushed) return fail(ErrorKind::io, kCannotFlushPartialText);
        if (auto saved = save(count); !saved) return fail(saved.error());
        return TransferredPack{running.current_hex(), count};
      }
      // A body that ends early is still an error, but its progress is recorded: with 600 of 1000
      // bytes received, the checkpoint says 600 and a later call can ask for the rest.
      if (count > 0 && partial.checkpoint != nullptr) {
        if (auto saved = save(count); !saved) return fail(saved.error());
      }
      return fail(ErrorKind::io, kIncompleteBodyText);
    }
    if (*read > std::numeric_limits<std::uint64_t>::max() - count) return fail(kCountOverflowText);
    const std::uint64_t next = count + *read;
    // Checked before the write, so a block that would pass the limit never reaches the file. At
    // count 900 with a total of 1000, a 200-byte block gives 1100 and is refused.
    if (next > pack_limit || (expected_total && next > *expected_total)) return fail(kTooLongText);
    const std::span<const std::byte> piece = std::span(block).first(*read);
    if (auto written = partial.file.write_all(piece); !written) return fail(ErrorKind::io, kCannotWriteText);
    // Hash and count advance only after the write has succeeded; otherwise a checkpoint could
    // describe bytes the file lacks.
    running.update(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    count = next;
    since_bytes += *read;
    progress(count, expected_total);
    const std::chrono::nanoseconds now = context.monotonic.now();
    if (since_bytes >= kCheckpointEveryBytes || now - since_time >= kCheckpointEvery) {
      if (auto saved = save(count); !saved) return fail(saved.error());
      since_bytes = 0;
      since_time = now;
    }
    if (cancel.load()) return interrupted();
  }
}

// Hashes the pack a second time, from disk, so the result vouches for the stored file and not just
// the stream. The caller must have set the descriptor back to position 0. A file that is too long
// stops the loop at once; one that is too short shows after it.
Result<TransferredPack> finish_provider_pack(int partial_descriptor, std::uint64_t expected_length,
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
    auto read = platform::read_at_position(partial_descriptor, block);
    if (!read) return fail(ErrorKind::io, kReadInterruptedText);
    if (*read == 0) break;
    if (*read > std::numeric_limits<std::uint64_t>::max() - count) return fail(kCountOverflowText);
    count += *read;
    if (count > std::min(pack_limit, expected_length)) return fail(kFinalTooLongText);
    hasher.update(std::string_view(block.data(), *read));
  }
  if (count == 0 || count != expected_length) return fail(kEmptyOrShortText);
  std::string digest = hasher.finish_hex();
  if (ascii_differs_ignore_case(digest, expected_sha256)) return fail(kFinalDigestText);
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  return TransferredPack{std::move(digest), count};
}

Result<VerifiedPack> download_oem_provider_pack(const model::VendorOffer& offer,
                                                const std::filesystem::path& cache_folder,
                                                const std::atomic<bool>& cancel, const PackProgress& progress,
                                                const PackDownloadContext& context) {
  if (!offer.can_download || !is_verifiable_oem_offer(offer, context.policy)) return fail(kNotEligibleText);
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  auto folder = download::open_cache_directory(cache_folder, true);
  if (!folder) return fail(folder.error());
  auto lock = lock_cache(*folder);
  if (!lock) return fail(lock.error());

  const std::string checkpoint_name = model::provider_download::checkpoint_file_name(offer.id);
  std::optional<Checkpoint> checkpoint;
  auto present = platform::look_without_following(folder->path() / checkpoint_name);
  if (!present) return fail(present.error());
  if (*present) {
    auto loaded = load_checkpoint(*folder, checkpoint_name, context.policy);
    if (!loaded) return fail(loaded.error());
    auto matches = checkpoint_matches_offer(*loaded, offer);
    if (!matches) return fail(matches.error());
    // A checkpoint that does not match the offer is discarded with its files and `checkpoint`
    // stays empty, which from here on means a fresh download.
    if (*matches) {
      checkpoint = std::move(*loaded);
    } else if (auto discarded = discard_transfer_files(*folder, *loaded); !discarded) {
      return fail(discarded.error());
    }
  }

  remove_abandoned_transfer_files(*folder, context.policy);
  auto use = check_oem_cache_quota(*folder);
  if (!use) return fail(use.error());
  // A fresh download reserves three names, for the partial, the checkpoint and the verified file.
  // A resumed one already has the first two in the folder and reserves one more.
  if (use->files + 1 + (checkpoint ? 0 : 2) > kMaxCacheFiles) return fail(kNoRoomText);
  // `pack_limit` bounds the whole pack, so the resumed prefix, already among the used bytes, is
  // added back. With a maximum of 100, 40 used and an offset of 30, 90 remain; a reserve of 10
  // then leaves 80, before the per-pack cap.
  const std::uint64_t remaining = kMaxCacheBytes - use->bytes + (checkpoint ? checkpoint->offset : 0);
  // Must come before the subtraction below, which is unsigned and would wrap to a huge limit if
  // the reserve exceeded what remains.
  if (remaining <= kCacheReserveBytes) return fail(kOverBudgetText);
  const std::uint64_t pack_limit = std::min(remaining - kCacheReserveBytes, kMaxPackBytes);
  if ((offer.size_bytes && *offer.size_bytes > pack_limit) || (checkpoint && checkpoint->total > pack_limit)) {
    return fail(kOverBudgetText);
  }

  std::string token;
  if (checkpoint) {
    token = checkpoint->token;
  } else {
    auto drawn = context.uuids.next_v4();
    if (!drawn) return fail(drawn.error());
    token = std::move(*drawn);
  }
  const std::string partial_name = token + std::string(kPartialSuffix);
  download::IncompleteFileCleanup cleanup(*folder);
  // Declared after the list, so that the partial is closed before the list removes it.
  std::optional<platform::ExclusiveFile> partial;
  {
    auto opened = download::open_cache_file_exclusive(*folder, partial_name, true, !checkpoint);
    if (!opened) return fail(opened.error());
    partial.emplace(std::move(*opened));
  }
  // Listed only once the partial is open, so a failed open leaves an earlier transfer's files
  // alone. From here an error return deletes partial and checkpoint alike; a path that should stay
  // resumable has to clear the list first.
  cleanup.add(partial_name);
  cleanup.add(checkpoint_name);
  const int descriptor = partial->descriptor();

  auto running = hash_partial_prefix(descriptor, checkpoint ? checkpoint->offset : 0, cancel);
  if (!running) {
    if (running.error().kind == ErrorKind::cancelled && checkpoint) cleanup.clear();
    return fail(running.error());
  }
  std::uint64_t count = 0;
  std::optional<TransferredPack> transferred;
  if (checkpoint) {
    auto facts = partial->facts();
    if (!facts) return fail(facts.error());
    // A file longer than the offset is normal, since bytes may have been written after the last
    // save. The step below cuts that tail: with an offset of 600 and a size of 650, the last 50
    // bytes go and are fetched again.
    if (facts->size > checkpoint->total ||
        ascii_differs_ignore_case(running->current_hex(), checkpoint->prefix_sha256)) {
      return fail(kPartialChangedText);
    }
    if (auto trimmed = platform::set_file_length(descriptor, checkpoint->offset); !trimmed) {
      return fail(ErrorKind::io, kCannotTrimText);
    }
    count = checkpoint->offset;
    // A run can stop after its last save with every byte present. No request is sent then, and the
    // prefix digest serves as the digest of the pack.
    if (checkpoint->offset == checkpoint->total) {
      progress(checkpoint->total, checkpoint->total);
      transferred = TransferredPack{running->current_hex(), checkpoint->total};
    }
  }

  if (!transferred) {
    auto response =
        send_pack_request(offer, cancel, checkpoint ? &*checkpoint : nullptr, context.policy, context.network);
    if (!response) {
      if (checkpoint) cleanup.clear();
      return fail(response.error());
    }
    if (checkpoint) {
      const int status = response->response->head().status;
      // A 206 that no longer agrees with the stored etag cannot extend the old prefix, and a 416
      // refuses the range. Either way the whole pack is requested once more, and if that fails the
      // cleanup removes the old partial.
      if ((status == kResumedStatus && header_differs(response->response->head(), checkpoint->etag)) ||
          status == kRangeNotSatisfiable) {
        response->response.reset();
        response = send_pack_request(offer, cancel, nullptr, context.policy, context.network);
        if (!response) return fail(response.error());
      }
    }
    const platform::HttpsResponseHead& head = response->response->head();
    const Checkpoint* from_final = checkpoint && response->final_url == checkpoint->final_url ? &*checkpoint : nullptr;
    auto plan = classify_pack_response(head.status, head, from_final, offer.size_bytes, pack_limit);
    if (!plan) return fail(plan.error());
    if (!plan->continues_checkpoint) {
      // Fresh downloads pass through here too. Length, position, hasher and count return to zero
      // together: a position kept after the cut would leave a gap at the front of the file, and an
      // old hasher would give a wrong digest.
      if (!platform::set_file_length(descriptor, 0) || !platform::set_file_position(descriptor, 0)) {
        return fail(ErrorKind::io, kCannotRestartText);
      }
      *running = base::Hasher(base::DigestAlgorithm::sha256);
      count = 0;
      if (checkpoint) {
        // The old checkpoint leaves the disk before new bytes are written, so a crash cannot pair
        // it with a partial it does not describe.
        if (auto retired = download::remove_incomplete_file(*folder, checkpoint_name); !retired) {
          return fail(ErrorKind::io, kCannotRetirePreviousText);
        }
        checkpoint.reset();
      }
      // Resuming needs a known total, the offer's digest and an etag to compare later. If one is
      // missing, `checkpoint` stays empty and an interrupted transfer cannot be continued.
      if (plan->total_known && offer.metadata_sha256 && plan->etag) {
        auto binding = bind_oem_offer(offer);
        if (!binding) return fail(binding.error());
        checkpoint = Checkpoint{.schema = model::provider_download::kCheckpointSchema,
                                .token = token,
                                .offer_id = offer.id,
                                .title = first_characters(offer.title, kMaxCheckpointTitleCharacters),
                                .vendor = offer.vendor,
                                .offer_binding = std::move(*binding),
                                .original_url = offer.package_url,
                                .final_url = response->final_url,
                                .metadata_sha256 = base::ascii_lower(*offer.metadata_sha256),
                                .etag = *plan->etag,
                                .total = plan->total};
      }
    }
    const std::optional<std::uint64_t> total = plan->total_known ? std::optional(plan->total) : std::nullopt;
    auto moved = transfer_provider_pack(*response->response, {*folder, *partial, checkpoint ? &*checkpoint : nullptr},
                                        total, pack_limit, count, *running, cancel, progress, context);
    if (!moved) {
      if (checkpoint) {
        auto saved = load_checkpoint(*folder, checkpoint_name, context.policy);
        auto facts = partial->facts();
        // The files survive a failed transfer only if the checkpoint on disk loads, fits the offer
        // and claims no more bytes than the partial holds.
        if (saved && facts && facts->size >= saved->offset) {
          auto matches = checkpoint_matches_offer(*saved, offer);
          if (matches && *matches) cleanup.clear();
        }
      }
      return fail(moved.error());
    }
    transferred = std::move(*moved);
  }

  if (offer.metadata_sha256 && ascii_differs_ignore_case(transferred->sha256, *offer.metadata_sha256)) {
    return fail(kMetadataMismatchText);
  }
  if (auto rewound = platform::set_file_position(descriptor, 0); !rewound)
    return fail(ErrorKind::io, kCannotRehashText);
  auto finished = finish_provider_pack(descriptor, transferred->length, transferred->sha256, pack_limit, cancel);
  if (!finished) return fail(finished.error());
  if (auto flushed = partial->flush(); !flushed) return fail(ErrorKind::io, kCannotFlushCompleteText);

  auto still_checkpointed = platform::look_without_following(folder->path() / checkpoint_name);
  if (!still_checkpointed) return fail(ErrorKind::io, kCannotRetireCompletedText);
  if (*still_checkpointed) {
    if (auto retired = download::remove_incomplete_file(*folder, checkpoint_name); !retired) {
      return fail(ErrorKind::io, kCannotRetireCompletedText);
    }
  }
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());

  // The pack is verified under its partial name and takes the verified name only
  // afterwards, so that no crash leaves a name claiming a check nobody made.
  const std::string verified_name = token + std::string(kVerifiedSuffix);
  partial.reset();
  auto verified = verify_finished_pack(offer, folder->path() / partial_name, verified_name, finished->sha256,
                                       finished->length, cancel, context.clock.now_unix_seconds());
  if (!verified) return fail(verified.error());
  {
    auto reopened = download::open_cache_file_exclusive(*folder, partial_name, true, false);
    if (!reopened) return fail(ErrorKind::io, kCannotFinalizeText);
    partial.emplace(std::move(*reopened));
  }
  auto unchanged = partial->facts();
  // No handle was held during verification, so the reopened file must still have the verified
  // size. A link count above 1 would mean it is also reachable under another name.
  if (!unchanged || unchanged->size != verified->size || unchanged->link_count != 1) {
    return fail(ErrorKind::io, kCannotFinalizeText);
  }
  if (auto named = partial->add_name_without_replacing(verified_name); !named) {
    return fail(ErrorKind::io, kCannotFinalizeText);
  }
  // Listed only after the name was made. Listed earlier, a refusal because the name was taken
  // would let the cleanup delete that other file.
  cleanup.add(verified_name);
  if (auto unnamed = partial->remove(); !unnamed) return fail(ErrorKind::io, kCannotRemoveTemporaryText);
  partial.reset();
  // Until this point an error removes the verified name as well as the partial's. Without this
  // call, a successful return would delete the pack just made.
  cleanup.clear();
  return verified;
}

}  // namespace quillet::provider_download
