/*
 * Keeps the on-disk state of OEM pack downloads: partial files with the checkpoints that let them
 * resume, and verified packs with the receipts that let them be reused. Packs, partials and
 * checkpoints live in the cache folder, new receipts in a folder beside it, though receipts found
 * in the cache are still honoured. A record holds a token, and that token plus a suffix is the
 * name of its data file. Listing and discarding first open both folders and take the cache's one
 * lock, then work on names without following links. Reading and writing single records takes no
 * lock here, so the caller must hold it.
 */
#include "vendors/oem/pack_cache.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "downloads/download_store.h"
#include "downloads/package_hosts.h"
#include "json/record.h"
#include "json/writer.h"

namespace quillet::vendors::oem {
namespace {

// A checkpoint is named by this prefix, 64 lower-case hexadecimal digits and the suffix: 7 + 64 +
// 5 = 76 characters.
constexpr std::string_view kCheckpointPrefix = "resume-";
constexpr std::string_view kCheckpointSuffix = ".json";
// The text form of a UUID: 32 hexadecimal digits and four hyphens.
constexpr std::size_t kUuidCharacters = 36;

constexpr std::string_view kCannotBindText = "Cannot bind the current OEM offer";
constexpr std::string_view kSizeLimitText = "The OEM checkpoint exceeds its size limit.";
constexpr std::string_view kCannotReadCheckpointText = "Cannot read the OEM checkpoint";
constexpr std::string_view kReceiptSizeLimitText = "The OEM pack receipt exceeds its size limit.";
constexpr std::string_view kCannotReadReceiptText = "Cannot read the OEM pack receipt";
constexpr std::string_view kCannotSaveReceiptText = "Cannot save the receipt of the verified OEM pack";
constexpr std::string_view kCannotFlushText = "Cannot flush the interrupted OEM download";
constexpr std::string_view kCannotEncodeText = "Cannot encode OEM checkpoint";
constexpr std::string_view kCannotSaveText = "Cannot save a durable OEM checkpoint";
constexpr std::string_view kCannotCommitText = "Cannot commit the OEM checkpoint";
constexpr std::string_view kBusyText = "The OEM download cache is busy or cannot be locked.";
constexpr std::string_view kLockDataText = "The OEM cache lock contains unexpected data.";
constexpr std::string_view kInUseText = "The OEM download cache is already in use";
constexpr std::string_view kCannotInspectCacheText = "Cannot inspect the OEM download cache";
constexpr std::string_view kCannotInspectEntryText = "Cannot inspect an OEM cache entry";
constexpr std::string_view kCannotInspectFileText = "Cannot inspect an OEM cache file";
constexpr std::string_view kDirectoryOrLinkText = "The OEM cache contains an unexpected directory or link.";
constexpr std::string_view kReparsePointText = "The OEM cache contains a reparse point.";
constexpr std::string_view kSizeOverflowText = "OEM cache size overflow";
constexpr std::string_view kCacheFullText =
    "The OEM package cache is full. Clear previously downloaded packs before continuing.";
constexpr std::string_view kCannotListPendingText = "Cannot read interrupted downloads";
constexpr std::string_view kInvalidIdentityText = "Invalid interrupted OEM offer identity.";
constexpr std::string_view kIdentityDiffersText = "The interrupted download identity differs.";
constexpr std::string_view kCannotListIncompleteText = "Cannot list incomplete downloads";
constexpr std::string_view kCleanupLimitText = "The incomplete-download cleanup exceeds its directory limit.";
constexpr std::string_view kTooManyCandidatesText = "Too many incomplete files for one cleanup.";

constexpr downloads::StoreLockRules kLockRules{
    .file_name = kLockFileName, .busy_text = kBusyText, .has_data_text = kLockDataText, .in_use_text = kInUseText};
constexpr downloads::StoreLimits kLimits{.max_bytes = kMaxCacheBytes,
                                         .max_files = kMaxCacheFiles,
                                         .overflow_text = kSizeOverflowText,
                                         .full_text = kCacheFullText};
// A checkpoint of the byte limit or more is refused before it is read.
constexpr downloads::StoreRecordTexts kCheckpointTexts{
    .too_large = kSizeLimitText, .cannot_read = {.text = kCannotReadCheckpointText, .kind = ErrorKind::invalid}};
constexpr downloads::StoreRecordTexts kReceiptTexts{
    .too_large = kReceiptSizeLimitText, .cannot_read = {.text = kCannotReadReceiptText, .kind = ErrorKind::invalid}};
// Bounds the listings of the sweep and of the receipts folder, where a folder with too many
// entries is refused and not worked through in part.
constexpr downloads::StoreListingRules kCleanupListing{.limit = kMaxCleanupEntries,
                                                       .over_limit_text = kCleanupLimitText};

// An absent value becomes null, so that in the binding it differs from a present but empty string.
void optional_text(json::Writer& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

// The exact length is tested first, which keeps the substr below within the name and leaves no
// room for extra characters between prefix, digits and suffix. Digits in upper case do not match,
// so such a file counts as foreign.
bool is_checkpoint_name(std::string_view name) {
  return name.size() == kCheckpointPrefix.size() + base::kSha256HexLength + kCheckpointSuffix.size() &&
         name.starts_with(kCheckpointPrefix) && name.ends_with(kCheckpointSuffix) &&
         base::is_lower_hex(name.substr(kCheckpointPrefix.size(), base::kSha256HexLength), base::kSha256HexLength);
}

// The name must be a version 4 UUID followed by the suffix and nothing else. The length test comes
// first, so a longer name that merely ends in the suffix fails before its front is parsed.
bool is_token_file(std::string_view name, std::string_view suffix) {
  return name.size() == kUuidCharacters + suffix.size() && name.ends_with(suffix) &&
         base::parse_v4_uuid(name.substr(0, kUuidCharacters));
}

// A name this program gives files in the cache.
bool is_own_cache_file(std::string_view name) {
  // The sweep and both ways of discarding remove only files whose names match one of these
  // patterns, so a new kind of cache file has to be added here, or it is counted and listed as
  // foreign and left behind by discarding everything. The lock file is left out on purpose of this
  // list.
  return is_checkpoint_name(name) || is_pack_receipt_file_name(name) || is_token_file(name, kPartialSuffix) ||
         is_token_file(name, kVerifiedSuffix) || is_token_file(name, kCheckpointTemporarySuffix);
}

// The lock file is neither foreign nor one of the removable names, so it needs its own exception
// here.
bool is_foreign_cache_file(std::string_view name) { return name != kLockFileName && !is_own_cache_file(name); }

// The whole folder's own entries, named in it and never followed.
Result<std::optional<platform::ObjectKind>> look_at(const downloads::HeldDirectoryChain& folder,
                                                    std::string_view name) {
  // There are three outcomes: a failure to look, an empty optional when nothing has that name, or
  // the kind of the entry itself, a link being reported as a link.
  return platform::look_without_following(folder.path() / std::string(name));
}

// The checkpoint in place is replaced only by a later state of the same
// transfer: one of another token, one that vouches for more bytes, or one that
// cannot be read was not written by this transfer and is left as it is.
Result<void> may_replace_checkpoint(const downloads::HeldDirectoryChain& folder, const std::string& name,
                                    const Checkpoint& next, const PackAddressPolicy& policy) {
  // Runs just before the new record takes its name. With no checkpoint in place there is nothing
  // to protect and the write goes on; a failed look counts as a refusal, since it cannot show that
  // the name is free.
  auto present = look_at(folder, name);
  if (!present) return fail(ErrorKind::io, kCannotCommitText);
  if (!*present) return {};
  auto current = load_checkpoint(folder, name, policy);
  // Equal offsets pass, so the same state may be saved again: over a saved offset of 4096, a new
  // 4096 is accepted and 4095 is refused. The short circuit matters too, as an unreadable record
  // has no token to compare.
  if (!current || current->token != next.token || current->offset > next.offset) {
    return fail(ErrorKind::io, kCannotCommitText);
  }
  return {};
}

// The folders are opened first because the lock file lies in the cache folder, and that one lock
// covers the receipts folder as well. The lock goes into the caller's variable, so it lasts as
// long as the caller's work; on failure that variable stays empty.
Result<PackFolders> open_locked(const std::filesystem::path& path, std::optional<platform::ExclusiveFile>& lock) {
  auto folders = open_pack_folders(path);
  if (!folders) return fail(folders.error());
  auto locked = lock_cache(folders->cache);
  if (!locked) return fail(locked.error());
  lock.emplace(std::move(*locked));
  return folders;
}

}  // namespace

// Hashes the offer's fields as one JSON array, so that a change in any of these ten values gives
// another binding. The quoting keeps neighbours apart: "ab","c" and "a","bc" do not produce the
// same bytes. Order, count and null handling are part of the saved format; changing them makes the
// bindings in existing checkpoints stop matching.
Result<std::string> bind_oem_offer(const model::VendorOffer& offer) {
  std::string bytes;
  json::Writer out(bytes);
  out.begin_array();
  out.string(offer.id);
  out.string(offer.vendor);
  out.string(offer.metadata_url);
  out.string(offer.package_url);
  // A digest written in upper case in one catalog and lower case in the next is the same digest,
  // so it is folded before hashing and does not break a resume.
  optional_text(out, offer.metadata_sha256 ? std::optional(base::ascii_lower(*offer.metadata_sha256)) : std::nullopt);
  // An unknown size is written as null and a size of zero as 0, so the two bind differently.
  if (offer.size_bytes) {
    out.unsigned_integer(*offer.size_bytes);
  } else {
    out.null();
  }
  out.string(offer.format);
  optional_text(out, offer.version);
  out.string(offer.applicability);
  out.string(offer.trust);
  out.end_array();
  // The writer gathers its faults until asked, so this must come before the hash; otherwise a
  // half-written array could be bound.
  if (auto checked = out.check(); !checked) return fail(kCannotBindText);
  return base::sha256_hex(bytes);
}

// The expected file name is derived from the checkpoint's own offer id, since the record may not
// be on disk yet; load_checkpoint instead passes the name under which the file was found. An empty
// policy function is refused here before it can be called.
Result<void> validate_checkpoint(const Checkpoint& checkpoint, const PackAddressPolicy& policy) {
  if (!policy.check_oem_package_url) return fail(downloads::kUnknownManufacturerText);
  return check_checkpoint(checkpoint, checkpoint_file_name(checkpoint.offer_id), policy.check_oem_package_url);
}

// Opens, reads, parses and then checks the record, returning the first failure with its own error.
// The file is closed again on return, so the caller may replace or remove it afterwards.
Result<Checkpoint> load_checkpoint(const downloads::HeldDirectoryChain& folder, std::string_view file_name,
                                   const PackAddressPolicy& policy) {
  auto file = downloads::open_cache_file_exclusive(folder, file_name, false, false);
  if (!file) return fail(file.error());
  auto bytes = downloads::read_store_record(*file, kCheckpointByteLimit - 1, kCheckpointTexts);
  if (!bytes) return fail(bytes.error());
  auto checkpoint = read_checkpoint(*bytes);
  if (!checkpoint) return fail(checkpoint.error());
  if (!policy.check_oem_package_url) return fail(downloads::kUnknownManufacturerText);
  // The content is checked together with the name on disk, not with a name computed from the
  // content, so the two can be held against each other.
  if (auto sound = check_checkpoint(*checkpoint, file_name, policy.check_oem_package_url); !sound) {
    return fail(sound.error());
  }
  return checkpoint;
}

// Saves the progress of a running transfer. `prefix` must have hashed exactly the first `offset`
// bytes of the partial, because both are recorded together without being compared here. The order
// is flush, fill in, validate, encode, then replace the old record.
Result<void> write_checkpoint(const downloads::HeldDirectoryChain& folder, platform::ExclusiveFile& partial,
                              Checkpoint& checkpoint, std::uint64_t offset, const base::Hasher& prefix,
                              const PackAddressPolicy& policy, CheckpointClock saving) {
  // A checkpoint never vouches for bytes that are not durable yet.
  if (auto flushed = partial.flush(); !flushed) return fail(ErrorKind::io, kCannotFlushText);
  // These fields are set in the caller's object before anything is saved, so after a later failure
  // the object may be ahead of the record on disk.
  checkpoint.offset = offset;
  // Takes the digest so far from a const hasher, so the transfer can go on feeding the same hasher
  // after the checkpoint.
  checkpoint.prefix_sha256 = prefix.current_hex();
  checkpoint.updated_at = saving.clock.now_unix_seconds();
  if (auto sound = validate_checkpoint(checkpoint, policy); !sound) return fail(sound.error());
  auto bytes = write_checkpoint(checkpoint);
  if (!bytes) {
    // Only the size error keeps its own text, as it tells the user something specific; other
    // encoding faults are reported under one general text.
    return fail(bytes.error().kind == ErrorKind::too_large ? bytes.error() : Error{std::string(kCannotEncodeText)});
  }
  // This token names only the temporary file. It is not the checkpoint's token, which names the
  // partial and must stay the same for the whole transfer.
  auto token = saving.uuids.next_v4();
  if (!token) return fail(token.error());
  // The earlier checkpoint stays whole until the new one, complete and durable,
  // takes its name in one step; a failure on the way leaves it and drops the temporary.
  constexpr downloads::StoreFailureText kCannotSave{.text = kCannotSaveText, .kind = ErrorKind::io};
  constexpr downloads::StoreFailureText kCannotCommit{.text = kCannotCommitText, .kind = ErrorKind::io};
  const std::string name = checkpoint_file_name(checkpoint.offer_id);
  // The check before publishing reads the old checkpoint through load_checkpoint and has closed it
  // again by the time the new file takes the name. The lambda borrows locals by reference, which
  // holds because it is used within this call.
  return downloads::write_store_record(
      folder, *token + std::string(kCheckpointTemporarySuffix), name, std::as_bytes(std::span(*bytes)),
      {.replace = true,
       .cannot_write = kCannotSave,
       .cannot_flush = kCannotSave,
       .cannot_publish = kCannotCommit,
       .cannot_flush_after = kCannotCommit,
       .before_publish = [&] { return may_replace_checkpoint(folder, name, checkpoint, policy); }});
}

// An offer that cannot be bound is an error, while a checkpoint for a different offer is a plain
// false. The cheap comparison of bindings comes first; the overload called below then compares the
// single values.
Result<bool> checkpoint_matches_offer(const Checkpoint& checkpoint, const model::VendorOffer& offer) {
  auto binding = bind_oem_offer(offer);
  if (!binding) return fail(binding.error());
  if (checkpoint.offer_binding != *binding) return false;
  // Views the offer's own string, so it is valid only while `offer` is; it stays empty when the
  // offer carries no digest.
  std::optional<std::string_view> digest;
  if (offer.metadata_sha256) digest = *offer.metadata_sha256;
  return checkpoint_matches_offer(checkpoint, CheckpointOffer{.offer_id = offer.id,
                                                              .original_url = offer.package_url,
                                                              .offer_binding = *binding,
                                                              .package_sha256 = digest,
                                                              .size_bytes = offer.size_bytes});
}

// The partial goes first and may already be missing. If its removal fails, the checkpoint is still
// there to name it, so the same discard can be tried again; the other order would leave a partial
// that no record names.
Result<void> discard_transfer_files(const downloads::HeldDirectoryChain& folder, const Checkpoint& checkpoint) {
  const std::string partial = checkpoint.token + std::string(kPartialSuffix);
  auto present = look_at(folder, partial);
  if (!present) return fail(present.error());
  if (*present) {
    if (auto removed = downloads::remove_incomplete_file(folder, partial); !removed) return fail(removed.error());
  }
  return downloads::remove_incomplete_file(folder, checkpoint_file_name(checkpoint.offer_id));
}

// The name on disk is handed to the parser with the bytes. As with checkpoints, the read limit is
// one below the constant, so a receipt of exactly kPackReceiptByteLimit bytes is refused.
Result<PackReceipt> load_pack_receipt(const downloads::HeldDirectoryChain& folder, std::string_view file_name) {
  auto file = downloads::open_cache_file_exclusive(folder, file_name, false, false);
  if (!file) return fail(file.error());
  auto bytes = downloads::read_store_record(*file, kPackReceiptByteLimit - 1, kReceiptTexts);
  if (!bytes) return fail(bytes.error());
  return read_pack_receipt(*bytes, file_name);
}

// Unlike a checkpoint, a receipt replaces an earlier one of the same offer without looking at it.
// The temporary uses the checkpoint suffix, which is what lets the sweep recognise a leftover in
// the receipts folder.
Result<void> write_pack_receipt(const downloads::HeldDirectoryChain& folder, const PackReceipt& receipt,
                                base::UuidSource& uuids) {
  auto bytes = write_pack_receipt(receipt);
  if (!bytes) return fail(bytes.error());
  auto token = uuids.next_v4();
  if (!token) return fail(token.error());
  constexpr downloads::StoreFailureText kCannotSave{.text = kCannotSaveReceiptText, .kind = ErrorKind::io};
  return downloads::write_store_record(folder, *token + std::string(kCheckpointTemporarySuffix),
                                       pack_receipt_file_name(receipt.offer_id), std::as_bytes(std::span(*bytes)),
                                       {.replace = true,
                                        .cannot_write = kCannotSave,
                                        .cannot_flush = kCannotSave,
                                        .cannot_publish = kCannotSave,
                                        .cannot_flush_after = kCannotSave});
}

// The receipts folder is a sibling of the cache folder, found through parent_path. The path must
// therefore not end in a separator: the parent of "a/packs" is "a", but that of "a/packs/" is
// "a/packs", which would put the receipts inside the cache.
Result<PackFolders> open_pack_folders(const std::filesystem::path& cache_folder) {
  auto cache = downloads::open_cache_directory(cache_folder, true);
  if (!cache) return fail(cache.error());
  auto receipts = downloads::open_cache_directory(cache_folder.parent_path() / std::string(kReceiptFolderName), true);
  if (!receipts) return fail(receipts.error());
  return PackFolders{.cache = std::move(*cache), .receipts = std::move(*receipts)};
}

// Looks in the receipts folder first, so its receipt wins when both folders hold one. No receipt
// is a success with a null pointer, which callers must test apart from failure. The pointer refers
// into `folders` and must not outlive it.
Result<const downloads::HeldDirectoryChain*> find_pack_receipt(const PackFolders& folders, std::string_view offer_id) {
  const std::string name = pack_receipt_file_name(offer_id);
  for (const downloads::HeldDirectoryChain* folder : {&folders.receipts, &folders.cache}) {
    auto present = look_at(*folder, name);
    if (!present) return fail(present.error());
    if (*present) return folder;
  }
  return nullptr;
}

// The pack is looked for in the cache even when its receipt lies in the other folder. It goes
// before the receipt, so a failed removal leaves a receipt that still names the pack.
Result<void> discard_verified_pack(const PackFolders& folders, const downloads::HeldDirectoryChain& receipt_folder,
                                   const PackReceipt& receipt) {
  const std::string pack = receipt.token + std::string(kVerifiedSuffix);
  auto present = look_at(folders.cache, pack);
  if (!present) return fail(present.error());
  if (*present) {
    if (auto removed = downloads::remove_incomplete_file(folders.cache, pack); !removed) return fail(removed.error());
  }
  return downloads::remove_incomplete_file(receipt_folder, pack_receipt_file_name(receipt.offer_id));
}

// The lock lasts as long as the returned file is kept, so a caller that drops the result has no
// lock.
Result<platform::ExclusiveFile> lock_cache(const downloads::HeldDirectoryChain& folder) {
  return downloads::lock_store(folder, kLockRules);
}

// With the lock held no transfer runs, so a partial that no checkpoint names
// (a transfer that could not pause, or one killed after its checkpoint went), a
// verified pack that no receipt names (a download killed between naming the
// pack and recording it), a receipt whose pack is gone and a record temporary
// never committed are what a killed transfer left: no listing shows them, yet
// they would count against the cache's limits. A partial that a checkpoint
// names stays, to be resumed, as does a pack that a receipt names, to be
// reused. A record that cannot be read is kept for the listing to show, and
// while one is, the files of its kind that it might name stay too; the rest of
// the sweep goes on.
void remove_abandoned_transfer_files(const PackFolders& folders, const PackAddressPolicy& policy) {
  // Both listings must succeed before anything is judged: with one missing, files named by its
  // records would look abandoned. The sweep reports nothing, and giving up here leaves the files
  // for a later run.
  auto entries = downloads::list_store(folders.cache, kCleanupListing);
  auto receipt_entries = downloads::list_store(folders.receipts, kCleanupListing);
  if (!entries || !receipt_entries) return;
  std::set<std::string, std::less<>> present;
  for (const platform::ListedEntry& entry : *entries) present.insert(entry.name);
  // Holds whole file names, suffix included, so one set can serve for partials and packs alike.
  std::set<std::string, std::less<>> named;
  bool unknown_partials = false;
  bool unknown_packs = false;
  // Receipts found dangling, by the folder that holds them.
  std::set<std::string, std::less<>> dangling_in_cache;
  std::set<std::string, std::less<>> dangling_in_receipts;
  // Reads one receipt and either marks its pack as named or, when the cache listing lacks that
  // pack, marks the receipt itself as dangling. An unreadable receipt might name any pack, so it
  // only raises the flag that spares them all.
  const auto note_receipt = [&](const downloads::HeldDirectoryChain& folder, const std::string& name,
                                std::set<std::string, std::less<>>& dangling) {
    auto receipt = load_pack_receipt(folder, name);
    if (!receipt) {
      unknown_packs = true;
      return;
    }
    const std::string pack = receipt->token + std::string(kVerifiedSuffix);
    named.insert(pack);
    if (!present.contains(pack)) dangling.insert(name);
  };
  for (const platform::ListedEntry& entry : *entries) {
    if (is_checkpoint_name(entry.name)) {
      auto checkpoint = load_checkpoint(folders.cache, entry.name, policy);
      if (!checkpoint) {
        unknown_partials = true;
        continue;
      }
      // The partial counts as named whether or not it exists. A checkpoint without its partial is
      // not swept; the listing shows it as broken.
      named.insert(checkpoint->token + std::string(kPartialSuffix));
    } else if (is_pack_receipt_file_name(entry.name)) {
      note_receipt(folders.cache, entry.name, dangling_in_cache);
    }
  }
  for (const platform::ListedEntry& entry : *receipt_entries) {
    if (is_pack_receipt_file_name(entry.name)) note_receipt(folders.receipts, entry.name, dangling_in_receipts);
  }
  // Say the cache holds partials A and B and one readable checkpoint naming A: B is removed and A
  // stays. Add one unreadable checkpoint and both stay, while unnamed packs are still removed,
  // since each flag protects only its own kind. Temporaries go in either case, as no record refers
  // to them.
  downloads::remove_abandoned_entries(folders.cache, *entries, [&](std::string_view name) {
    const bool unnamed = !named.contains(name);
    return (is_token_file(name, kPartialSuffix) && unnamed && !unknown_partials) ||
           (is_token_file(name, kVerifiedSuffix) && unnamed && !unknown_packs) ||
           is_token_file(name, kCheckpointTemporarySuffix) || dangling_in_cache.contains(name);
  });
  // A partial or a pack lying in the receipts folder is left alone; only temporaries and dangling
  // receipts are taken from it.
  downloads::remove_abandoned_entries(folders.receipts, *receipt_entries, [&](std::string_view name) {
    return is_token_file(name, kCheckpointTemporarySuffix) || dangling_in_receipts.contains(name);
  });
}

// Builds the refusal from the counts, with singular and plural forms. One stored pack and two
// foreign files give "It holds 1 stored pack and 2 files this program did not make. Remove stored
// packs on the Updates page, or clear the other files from" and the folder. Without foreign files
// both of their phrases are dropped.
Error cache_room_refusal(std::string_view text, const CacheUse& use, const downloads::HeldDirectoryChain& folder) {
  std::string said(text);
  said += " It holds " + std::to_string(use.stored_packs) + (use.stored_packs == 1 ? " stored pack" : " stored packs");
  if (use.foreign_files > 0) {
    said += " and " + std::to_string(use.foreign_files) +
            (use.foreign_files == 1 ? " file this program did not make" : " files this program did not make");
  }
  said += ". Remove stored packs on the Updates page";
  if (use.foreign_files > 0) said += ", or clear the other files from " + folder.path().string();
  said += ".";
  return Error{std::move(said), ErrorKind::invalid, 0};
}

// Measures the cache without applying the quota, which check_oem_cache_quota does afterwards, so
// that its refusal can state the counts. A directory, a link or another special entry fails the
// whole inspection.
Result<CacheUse> inspect_oem_cache(const downloads::HeldDirectoryChain& folder) {
  auto entries =
      downloads::list_store(folder, {.cannot_list = {.text = kCannotInspectCacheText, .kind = ErrorKind::io}});
  if (!entries) return fail(entries.error());
  downloads::StoreUse use(kLimits);
  CacheUse counted;
  for (const platform::ListedEntry& entry : *entries) {
    // The lock file is skipped, so it takes up none of the file or byte allowance.
    if (entry.name == kLockFileName) continue;
    auto kind = look_at(folder, entry.name);
    if (!kind) return fail(ErrorKind::io, kCannotInspectFileText);
    // The listing named an entry that is gone by the time it is looked at.
    if (!*kind) return fail(ErrorKind::io, kCannotInspectEntryText);
    if (**kind == platform::ObjectKind::directory || **kind == platform::ObjectKind::name_surrogate) {
      return fail(kDirectoryOrLinkText);
    }
    if (**kind == platform::ObjectKind::special) return fail(kReparsePointText);
    if (auto added = use.add(entry.size); !added) return fail(added.error());
    // Partials, checkpoints, receipts and temporaries fall into neither counter, yet their sizes
    // have been added above, so they still use up the quota.
    if (is_token_file(entry.name, kVerifiedSuffix)) {
      ++counted.stored_packs;
    } else if (is_foreign_cache_file(entry.name)) {
      ++counted.foreign_files;
    }
  }
  counted.bytes = use.bytes();
  counted.files = use.files();
  return counted;
}

Result<CacheUse> check_oem_cache_quota(const downloads::HeldDirectoryChain& folder) {
  auto use = inspect_oem_cache(folder);
  if (!use) return fail(use.error());
  // A cache exactly at either limit passes; one file or one byte more is refused.
  if (use->files > kMaxCacheFiles || use->bytes > kMaxCacheBytes) {
    return fail(cache_room_refusal(kCacheFullText, *use, folder));
  }
  return use;
}

// Gathers paused transfers, stored packs, broken records and foreign files into one list, all
// under the lock. It also changes the disk, because the sweep runs first so that leftovers are
// neither counted nor measured.
Result<std::vector<DownloadProgress>> list_pending_downloads(const std::filesystem::path& path,
                                                             const PackAddressPolicy& policy) {
  std::optional<platform::ExclusiveFile> lock;
  auto folders = open_locked(path, lock);
  if (!folders) return fail(folders.error());
  const downloads::HeldDirectoryChain& folder = folders->cache;
  remove_abandoned_transfer_files(*folders, policy);
  // A cache over its quota is listed all the same: the listing is the way to free it.
  if (auto inspected = inspect_oem_cache(folder); !inspected) return fail(inspected.error());
  constexpr downloads::StoreListingRules kPendingListing{
      .cannot_list = {.text = kCannotListPendingText, .kind = ErrorKind::io}};
  // Listed only now, after the sweep, so that removed files do not appear.
  auto entries = downloads::list_store(folder, kPendingListing);
  if (!entries) return fail(entries.error());
  // Foreign files are kept out of the bounded count, so a folder full of them cannot stop the
  // listing that shows them. The lock file does count here, as it is not foreign.
  const auto own = std::ranges::count_if(
      *entries, [](const platform::ListedEntry& entry) { return !is_foreign_cache_file(entry.name); });
  if (auto bounded = check_pending_folder_entries(static_cast<std::size_t>(own)); !bounded) {
    return fail(bounded.error());
  }
  auto receipt_entries = downloads::list_store(folders->receipts, kCleanupListing);
  if (!receipt_entries) return fail(receipt_entries.error());
  std::vector<PendingCheckpoint> found;
  std::vector<DownloadProgress> others;
  // Each record is read on its own: one that cannot be read is shown as broken,
  // to be removed alone, and the others are listed all the same.
  const auto broken = [&](std::string_view name) {
    // The file name stands in for the offer id, which cannot be read. discard_download recognises
    // such a name and removes just that record.
    others.push_back({.offer_id = std::string(name), .title = std::string(name), .broken = true});
  };
  const auto show_receipt = [&](const downloads::HeldDirectoryChain& in, std::string_view name) {
    auto receipt = load_pack_receipt(in, name);
    if (!receipt) return broken(name);
    // The size serves as both the downloaded and the total bytes, so a stored pack shows as
    // complete.
    others.push_back({.offer_id = receipt->offer_id,
                      .title = receipt->title,
                      .downloaded_bytes = receipt->size,
                      .total_bytes = receipt->size,
                      .updated_at = receipt->verified_at,
                      .stored = true});
  };
  for (const platform::ListedEntry& entry : *receipt_entries) {
    if (is_pack_receipt_file_name(entry.name)) show_receipt(folders->receipts, entry.name);
  }
  std::size_t foreign = 0;
  for (const platform::ListedEntry& entry : *entries) {
    const std::string_view name = entry.name;
    if (is_foreign_cache_file(name)) {
      // Counts before comparing, so with a limit of 3 the first three files are listed and the
      // rest left out without an error. These entries carry no offer id, so they cannot be
      // discarded through one.
      if (foreign++ < kMaxListedForeignFiles) {
        others.push_back({.title = std::string(name), .foreign = true, .folder = folder.path().string()});
      }
      continue;
    }
    if (is_pack_receipt_file_name(name)) {
      show_receipt(folder, name);
      continue;
    }
    // What remains besides checkpoints is the lock file, partials, packs and temporaries, which
    // have no line of their own.
    if (!is_checkpoint_name(name)) continue;
    auto checkpoint = load_checkpoint(folder, name, policy);
    if (!checkpoint) {
      broken(name);
      continue;
    }
    auto partial =
        downloads::open_cache_file_exclusive(folder, checkpoint->token + std::string(kPartialSuffix), false, false);
    auto facts = partial ? partial->facts() : Result<platform::FileFacts>(fail(partial.error()));
    // Each transfer is tried alone first. One that pending_downloads refuses, or whose partial is
    // missing or cannot be opened, becomes a broken entry here; passed on, it would make the call
    // over the whole list below fail and hide the others.
    if (!facts || !pending_downloads({{.checkpoint = *checkpoint, .partial_length = facts->size}})) {
      broken(name);
      continue;
    }
    found.push_back({.checkpoint = std::move(*checkpoint), .partial_length = facts->size});
  }
  auto listed = pending_downloads(found);
  if (!listed) return fail(listed.error());
  listed->insert(listed->end(), others.begin(), others.end());
  // Newest first. The sort is stable, so entries with equal times keep the order in which they
  // were joined: transfers, then the entries from the receipts folder, then those from the cache.
  std::ranges::stable_sort(*listed, std::greater<>{}, [](const DownloadProgress& shown) { return shown.updated_at; });
  return listed;
}

namespace {

// A broken entry's removal: the record alone, from whichever folder holds it;
// the pack or partial it named, no longer named by anything once no record is
// unreadable, goes at the next look.
Result<bool> discard_record(const std::filesystem::path& path, std::string_view name, const PackAddressPolicy& policy) {
  // `name` is joined to the folder paths as it is; the caller has already matched it against the
  // fixed record patterns, so it can hold no path separator.
  std::optional<platform::ExclusiveFile> lock;
  auto folders = open_locked(path, lock);
  if (!folders) return fail(folders.error());
  bool removed = false;
  for (const downloads::HeldDirectoryChain* folder : {&folders->receipts, &folders->cache}) {
    auto present = look_at(*folder, name);
    if (!present) return fail(present.error());
    if (!*present) continue;
    if (auto gone = downloads::remove_incomplete_file(*folder, name); !gone) return fail(gone.error());
    removed = true;
  }
  // With the unreadable record gone, its flag may no longer hold the sweep back, so data files
  // that it had protected can be removed under the same lock. Nothing is swept when neither folder
  // had the record, and the result is then false.
  if (removed) remove_abandoned_transfer_files(*folders, policy);
  return removed;
}

}  // namespace

// Removes what is kept for one offer, a paused transfer as well as a stored pack, and returns
// false when there was neither. The id may also be the file name of a broken record, as the
// listing gives it.
Result<bool> discard_download(const std::filesystem::path& path, std::string_view offer_id,
                              const PackAddressPolicy& policy) {
  // This must come before the identity check, because a record name such as "resume-" with its
  // digits does not start with "provider:" and would be refused there.
  if (is_checkpoint_name(offer_id) || is_pack_receipt_file_name(offer_id))
    return discard_record(path, offer_id, policy);
  if (offer_id.size() < kMinOfferIdentityBytes || offer_id.size() > kMaxOfferIdentityBytes ||
      !offer_id.starts_with("provider:")) {
    return fail(kInvalidIdentityText);
  }
  std::optional<platform::ExclusiveFile> lock;
  auto folders = open_locked(path, lock);
  if (!folders) return fail(folders.error());
  const downloads::HeldDirectoryChain& folder = folders->cache;
  bool removed = false;
  const std::string name = checkpoint_file_name(offer_id);
  auto present = look_at(folder, name);
  if (!present) return fail(present.error());
  if (*present) {
    auto checkpoint = load_checkpoint(folder, name, policy);
    if (!checkpoint) return fail(checkpoint.error());
    // The file was found by a name computed from the id, so the id inside is compared as well
    // before anything is deleted on its word.
    if (checkpoint->offer_id != offer_id) return fail(kIdentityDiffersText);
    if (auto discarded = discard_transfer_files(folder, *checkpoint); !discarded) return fail(discarded.error());
    removed = true;
  }
  auto holder = find_pack_receipt(*folders, offer_id);
  if (!holder) return fail(holder.error());
  // Reached whether or not a checkpoint was found. Transfer files removed above stay removed if a
  // step from here on fails.
  if (*holder != nullptr) {
    auto receipt = load_pack_receipt(**holder, pack_receipt_file_name(offer_id));
    if (!receipt) return fail(receipt.error());
    if (receipt->offer_id != offer_id) return fail(kIdentityDiffersText);
    if (auto discarded = discard_verified_pack(*folders, **holder, *receipt); !discarded) {
      return fail(discarded.error());
    }
    removed = true;
  }
  return removed;
}

namespace {

// The files of one folder that discarding everything removes, each found free
// before anything is removed.
Result<std::vector<std::string>> discard_candidates(const downloads::HeldDirectoryChain& folder) {
  // Only gathers names and removes nothing. Too many entries fail the call, so that a cleanup is
  // not done on part of a folder.
  auto entries =
      downloads::list_store(folder, {.cannot_list = {.text = kCannotListIncompleteText, .kind = ErrorKind::io},
                                     .limit = kMaxCleanupEntries,
                                     .over_limit_text = kCleanupLimitText});
  if (!entries) return fail(entries.error());
  std::vector<std::string> candidates;
  for (const platform::ListedEntry& entry : *entries) {
    const std::string_view name = entry.name;
    if (!is_own_cache_file(name)) continue;
    // Tested before adding, so exactly kMaxCleanupCandidates files are accepted and the next one
    // is refused. The limit applies to each folder on its own.
    if (candidates.size() == kMaxCleanupCandidates) return fail(kTooManyCandidatesText);
    // Opening the file exclusively shows that nobody else is using it. The handle closes at the
    // end of each round, before the removal starts.
    auto probe = downloads::open_cache_file_exclusive(folder, name, false, false);
    if (!probe) return fail(probe.error());
    candidates.emplace_back(name);
  }
  return candidates;
}

}  // namespace

// Both folders are checked in full before the first removal, so a file in use in either one stops
// the call while everything is still in place. The result counts files, not downloads: a paused
// transfer with its partial and checkpoint adds two.
Result<std::uint64_t> discard_all_downloads(const std::filesystem::path& path) {
  std::optional<platform::ExclusiveFile> lock;
  auto folders = open_locked(path, lock);
  if (!folders) return fail(folders.error());
  auto in_cache = discard_candidates(folders->cache);
  if (!in_cache) return fail(in_cache.error());
  auto in_receipts = discard_candidates(folders->receipts);
  if (!in_receipts) return fail(in_receipts.error());
  std::uint64_t removed = 0;
  // The packs go before their receipts: a stop on the way leaves at most receipts whose pack is gone,
  // which the next look removes.
  for (const auto& [folder, names] :
       {std::pair{&folders->cache, &*in_cache}, std::pair{&folders->receipts, &*in_receipts}}) {
    for (const std::string& name : *names) {
      if (auto gone = downloads::remove_incomplete_file(*folder, name); !gone) {
        // Removal cannot be undone, so the error says how far it got and keeps the kind of the
        // failure. If the fourth file fails, the text begins "Removed 3 incomplete files;
        // remaining cleanup stopped:".
        return fail(gone.error().kind, "Removed " + std::to_string(removed) +
                                           " incomplete files; remaining cleanup stopped: " + gone.error().text);
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace quillet::vendors::oem
