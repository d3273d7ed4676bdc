/*
 * Keeps downloaded packages and their receipts in one folder, paired by an identity that both file
 * names carry. Work starts in open_download_lock, whose LibraryLock hands the held folder and the
 * offer sources to the functions that touch files. Before a download, check_cache_quota sweeps
 * packages without a receipt and measures what remains; afterwards register_download builds a
 * receipt, validates it and publishes it under its final name. read_receipt applies the same
 * validate_receipt rules on the way back in, so the writing and reading sides have to change
 * together.
 */
#include "package_library/package_library.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/ascii.h"
#include "base/utf8.h"
#include "downloads/download_store.h"
#include "downloads/package_sources.h"
#include "json/record.h"
#include "platform/file_identity.h"
#include "platform/file_reads.h"

namespace quillet::package_library {
namespace {

// identity_in_name takes names apart with this prefix while the model's functions build them, so
// both must agree; otherwise registered packages would no longer be recognised.
constexpr std::string_view kNamePrefix = "vendor-";
// Differs from kNamePrefix, so identity_in_name cannot take a half-written receipt for a package
// or a finished receipt.
constexpr std::string_view kReceiptTemporaryPrefix = "receipt-";
constexpr std::string_view kReceiptTemporarySuffix = ".partial";
constexpr std::size_t kOfferDigestLength = 64;

// A lock file that is a link or has a second name counts as another holder's.
constexpr downloads::StoreLockRules kLockRules{
    .file_name = kLockFileName, .busy_text = kBusyText, .irregular_is_busy = true, .has_data_text = kLockHasDataText};
// The 32nd package is the last one admitted.
constexpr downloads::StoreLimits kLimits{.max_bytes = kMaxLibraryBytes,
                                         .max_files = kMaxPackagesBeforeDownload,
                                         .overflow_text = kSizeOverflowText,
                                         .full_text = kLibraryFullText,
                                         .full_kind = ErrorKind::busy};

// Splits each 64-bit value into two 32-bit halves: an index of 0x0000000500000007 becomes high 5
// and low 7. Registration and every later comparison go through this conversion, so a change here
// would make existing receipts disagree with their files.
model::FileIdentity to_receipt_identity(const platform::FileIdentity& identity) {
  constexpr int kHalf = 32;
  return {.volume = identity.volume,
          .index_high = static_cast<std::uint32_t>(identity.index >> kHalf),
          .index_low = static_cast<std::uint32_t>(identity.index),
          .created_high = static_cast<std::uint32_t>(identity.created >> kHalf),
          .created_low = static_cast<std::uint32_t>(identity.created)};
}

// "receipt-" id "-" nonce ".partial" with a valid package identity and a
// nonce of the same form: the only name registration writes a receipt under.
bool is_interrupted_receipt(std::string_view name) {
  // With an 8-character prefix the identity starts at 8, its dash stands at 44 and the nonce
  // starts at 45; the 8-character suffix brings the whole name to 89 characters.
  constexpr std::size_t kUuidLength = 36;
  constexpr std::size_t kIdAt = kReceiptTemporaryPrefix.size();
  constexpr std::size_t kNonceAt = kIdAt + kUuidLength + 1;
  // The length is tested first, which keeps the index and both substr calls below within the name.
  if (name.size() != kNonceAt + kUuidLength + kReceiptTemporarySuffix.size() ||
      !name.starts_with(kReceiptTemporaryPrefix) || !name.ends_with(kReceiptTemporarySuffix) ||
      name[kNonceAt - 1] != '-') {
    return false;
  }
  return model::package_library::check_package_id(name.substr(kIdAt, kUuidLength)) &&
         model::package_library::check_package_id(name.substr(kNonceAt, kUuidLength));
}

// Removes the temporary receipts of registrations that were killed or failed
// part-way. Only the holder of the library lock writes one, and that holder
// is the caller, so none is still being written; each is opened with no
// sharing and without following a link, and deleted through that handle. The
// listing's bound applies: a receipt beyond it waits for a later open.
void remove_interrupted_receipts(const LibraryLock& lock) {
  auto listed = read_folder_entries(lock);
  // A folder that cannot be listed now is swept by a later open; the action
  // that follows lists it again and reports that failure itself. One that
  // cannot be removed (a link, a second name, another holder) stays, counted
  // and listed as unregistered output.
  if (listed) remove_abandoned_entries(lock.folder(), *listed, is_interrupted_receipt);
}

}  // namespace

std::string package_file_name(std::string_view id) { return model::package_library::package_file_name(id); }
std::string receipt_file_name(std::string_view id) { return model::package_library::receipt_file_name(id); }

// The returned view points into `name`, so it is valid only as long as the caller's string is.
std::optional<std::string_view> identity_in_name(std::string_view name, std::string_view suffix) {
  // The length test also stops prefix and suffix from overlapping and refuses an empty identity:
  // with ".exe", a name of 11 characters or fewer is turned away before the subtraction below
  // could wrap.
  if (name.size() <= kNamePrefix.size() + suffix.size() || !name.starts_with(kNamePrefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  // For "vendor-", a 36-character identity and ".exe" the name has 47 characters, and 47 - 7 - 4
  // leaves the 36 in the middle.
  const std::string_view id = name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - suffix.size());
  if (!model::package_library::check_package_id(id)) return std::nullopt;
  return id;
}

// Finds the rule by the prefix of the offer identity, then requires exactly 64 lower-case hex
// digits after that prefix and a version the rule accepts. Every refusal gives the same text, so a
// caller cannot tell which part failed.
Result<std::string> check_vendor_offer(const downloads::PackageSources& sources, std::string_view offer_id,
                                       std::string_view version) {
  const downloads::LibraryOfferRule* rule = sources.offer_rule(offer_id).second;
  // The null test has to come first because the length is measured against the rule's own prefix:
  // a 10-character prefix calls for 74 characters in total.
  if (rule == nullptr || offer_id.size() != rule->prefix.size() + kOfferDigestLength) return fail(kOfferPolicyText);
  if (base::is_lower_hex(offer_id.substr(rule->prefix.size()), kOfferDigestLength) && rule->version_fits(version)) {
    return std::string(rule->publisher);
  }
  return fail(kOfferPolicyText);
}

Result<LibraryLock> open_download_lock(const std::filesystem::path& folder, const downloads::PackageSources& sources) {
  // Tested before anything is opened, since the next call may create the folder; a wrong path must
  // not leave a new directory behind.
  if (folder.filename().native() != model::package_library::kPackageFolderName) return fail(kNotLibraryFolderText);
  auto store = open_locked_store(folder, true, kLockRules);
  if (!store) return fail(store.error());
  // The lock keeps only a reference to `sources`, which therefore has to outlive it.
  LibraryLock lock(std::move(store->folder), std::move(store->lock), sources);
  remove_interrupted_receipts(lock);
  return lock;
}

Result<std::vector<platform::ListedEntry>> read_folder_entries(const LibraryLock& lock) {
  return list_store(lock.folder(),
                    {.cannot_list = {.text = kCannotListText, .with_code = true}, .limit = kListingLimit});
}

Result<LibraryEntries> list_entries(const LibraryLock& lock) {
  auto listed = read_folder_entries(lock);
  if (!listed) return fail(listed.error());
  LibraryEntries entries;
  // The reader may return one entry beyond the limit as a signal: 129 entries set the flag and are
  // cut to 128, while exactly 128 count as a complete listing.
  entries.truncated = listed->size() > kListingLimit;
  if (entries.truncated) listed->resize(kListingLimit);
  for (platform::ListedEntry& entry : *listed) {
    // Built before the next line moves the name out of the entry.
    std::filesystem::path path = lock.path() / entry.name;
    entries.entries.insert_or_assign(std::move(entry.name), LibraryEntry{std::move(path), entry.size});
  }
  return entries;
}

// Judges by names alone: the receipt is not opened, so a damaged one still protects its package
// from the sweep. Names that are not package names are not orphans.
bool is_orphan_package(std::string_view name, const std::map<std::string, LibraryEntry, std::less<>>& listed) {
  const std::optional<std::string_view> id = identity_in_name(name, kPackageSuffix);
  return id && !listed.contains(receipt_file_name(*id));
}

// The checks run on the opened handle and not on the name, so they describe the very file that
// later reads or removal will use. Write access is requested only for a new file.
Result<platform::ExclusiveFile> open_library_file(const LibraryLock& lock, std::string_view name, bool create_new) {
  auto opened =
      platform::ExclusiveFile::open(lock.folder().folder(), name, {.write = create_new, .remove = true}, create_new);
  if (!opened) return fail(opened.error().kind, kCannotOpenLibraryFileText, opened.error().code);
  if (auto regular = downloads::require_regular_file(*opened); !regular) return fail(regular.error());
  // The identity itself is dropped here; the point is to refuse early a file that could not be
  // matched against a receipt.
  if (!platform::read_file_identity(opened->handle())) return fail(kIdentityUnreadableText);
  return opened;
}

// Takes the handle by value, so it is closed on return whether or not the removal worked. The file
// rules are checked again because time may have passed since the file was opened.
Result<void> delete_by_handle(platform::ExclusiveFile file) {
  if (auto regular = downloads::require_regular_file(file); !regular) return regular;
  if (!platform::read_file_identity(file.handle())) return fail(kIdentityUnreadableText);
  if (auto removed = file.remove(); !removed) return fail(removed.error().kind, kNotRemovedText, removed.error().code);
  return {};
}

Result<void> publish_receipt(platform::ExclusiveFile& file, const LibraryLock& lock, std::string_view final_name) {
  const std::string target = (lock.path() / final_name).native();
  // Everything is checked before the rename, so a refused path leaves the file under its current
  // name. The limit counts UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but one unit.
  if (!lock.path().is_absolute() || target.find('\0') != std::string::npos || !base::is_valid_utf8(target) ||
      base::count_utf16_units(target) > kMaxReceiptPathUnits) {
    return fail(kInvalidReceiptPathText);
  }
  if (auto renamed = file.rename_without_replacing(final_name); !renamed) {
    return fail(renamed.error().kind, kReceiptNotPublishedText, renamed.error().code);
  }
  return {};
}

Result<model::FileIdentity> receipt_file_identity(const platform::FileHandle& file) {
  auto identity = platform::read_file_identity(file);
  if (!identity) return fail(kIdentityUnreadableText);
  return to_receipt_identity(*identity);
}

Result<void> validate_receipt(const Receipt& receipt, std::string_view expected_id,
                              const downloads::PackageSources& sources, base::WallClock& clock) {
  // Hands the offer check to the model as a callback; the captured reference is used only during
  // the call below.
  const auto offer_policy = [&sources](std::string_view offer_id, std::string_view version) {
    return check_vendor_offer(sources, offer_id, version);
  };
  return model::package_library::check_receipt(receipt, expected_id, offer_policy, clock.now_unix_seconds());
}

Result<HeldReceipt> read_receipt(const LibraryLock& lock, std::string_view id, bool for_removal,
                                 base::WallClock& clock) {
  // Comes before the file name is built, so only a well-formed identity becomes part of a path.
  if (auto checked = model::package_library::check_package_id(id); !checked) return fail(checked.error());
  const std::string name = receipt_file_name(id);
  // A removal needs delete access from the start, because the handle returned here is the one
  // through which the receipt is later deleted.
  auto handle =
      for_removal ? open_library_file(lock, name, false) : open_cache_file_exclusive(lock.folder(), name, false, false);
  if (!handle) return fail(handle.error());
  auto raw = downloads::read_store_record(*handle, kMaxReceiptBytes,
                                          {.too_large = kReceiptTooLargeText,
                                           .cannot_read = {.text = kCannotReadReceiptText, .with_code = true},
                                           .grew = kReceiptGrewText});
  if (!raw) return fail(raw.error());
  auto receipt = model::package_library::read_receipt(*raw);
  if (!receipt) return fail(receipt.error());
  if (auto valid = validate_receipt(*receipt, id, lock.sources(), clock); !valid) return fail(valid.error());
  // The raw bytes travel with the record because removal_binding hashes them exactly as they were
  // read.
  return HeldReceipt{std::move(*receipt), std::move(*raw), std::move(*handle)};
}

// Works in three stages: sweep orphans, limit the number of entries, then open the remaining files
// and add up their lengths. The lock must stay held until the download is registered, or the
// answer may be out of date.
Result<std::uint64_t> check_cache_quota(const LibraryLock& lock) {
  auto listed = list_entries(lock);
  if (!listed) return fail(listed.error());
  auto& entries = listed->entries;
  // A cut listing may lack a receipt that exists in the folder, and its package would then look
  // like an orphan and be deleted. No sweep takes place in that case, and the download is refused
  // below.
  if (!listed->truncated) {
    for (auto at = entries.begin(); at != entries.end();) {
      if (!is_orphan_package(at->first, entries)) {
        ++at;
        continue;
      }
      // An orphan that cannot be opened or removed now is held by someone; it
      // stays, and the size check below reports it as busy.
      auto orphan = open_library_file(lock, at->first, false);
      if (orphan && delete_by_handle(std::move(*orphan))) {
        // Erasing keeps the map in step with the folder, so swept packages count neither as
        // entries nor as bytes.
        at = entries.erase(at);
      } else {
        ++at;
      }
    }
  }
  // 125 entries pass and 126 do not. At 125, a new package and its receipt make 127, which one
  // listing can still read in full.
  if (listed->truncated || entries.size() > kMaxEntriesBeforeDownload) return fail(ErrorKind::busy, kEntryQuotaText);

  downloads::StoreUse use(kLimits);
  for (const auto& [name, entry] : entries) {
    // The caller's own lock holds this file open without sharing, so opening it again would report
    // the library as busy.
    if (name == kLockFileName) continue;
    // An ordinary file under this name fails the directory test and is measured like any other
    // entry.
    if (name == kBundleCheckFolderName && downloads::open_cache_directory(entry.path, false)) continue;
    // The length comes from an exclusive handle and not from the listing, so a file that someone
    // else is still writing refuses the download instead of being counted at a passing size.
    auto file = open_cache_file_exclusive(lock.folder(), name, false, false);
    if (!file) return fail(ErrorKind::busy, kBusyFileText);
    auto length = platform::file_length(file->handle());
    if (!length) return fail(length.error());
    // Only the packages count against the package limit; their receipts and other files count by their bytes.
    if (auto added = use.add(*length, identity_in_name(name, kPackageSuffix).has_value()); !added) {
      return fail(added.error());
    }
  }
  if (auto fits = use.check(); !fits) return fail(fits.error());
  return use.bytes();
}

// The caller keeps the package open throughout, and identity and length are read through that
// handle, so the receipt describes that file even if its name were reused. Nothing is written
// until all checks have passed.
Result<void> register_download(const LibraryLock& lock, const VerifiedVendorPackage& package,
                               const platform::SharedReadFile& package_file, LibraryContext context) {
  const std::optional<std::string_view> id = identity_in_name(package.file_name, kPackageSuffix);
  if (!id) return fail(kInvalidFileNameText);
  if (package.can_install) return fail(kReceiptCannotAuthorizeText);
  if (auto regular = downloads::require_regular_file(package_file); !regular) return regular;
  auto identity = receipt_file_identity(package_file.handle());
  if (!identity) return fail(identity.error());

  const Receipt receipt{.schema = model::package_library::kReceiptSchema,
                        .id = std::string(*id),
                        .offer_id = package.offer_id,
                        .version = package.version,
                        .file_name = package.file_name,
                        .size_bytes = package.size_bytes,
                        .sha256 = package.sha256,
                        .publisher = package.publisher,
                        .verified_at = package.verified_at,
                        .file_identity = *identity};
  // The same rules that read_receipt applies, so a record that would be refused on reading is not
  // published.
  if (auto valid = validate_receipt(receipt, *id, lock.sources(), context.clock); !valid) return valid;
  auto length = platform::file_length(package_file.handle());
  if (!length) return fail(length.error());
  if (*length != package.size_bytes) return fail(kLengthChangedText);

  auto encoded = json::write_checked(receipt);
  if (!encoded) return fail(kCannotEncodeText);
  // Matches the limit on reading; a larger receipt could be stored but not opened again.
  if (encoded->size() > kMaxReceiptBytes) return fail(kEncodedTooLargeText);

  // A fresh nonce for each attempt keeps a leftover temporary file from blocking a new
  // registration of the same package.
  auto nonce = context.uuids.next_v4();
  if (!nonce) return fail(nonce.error());
  // A temporary left by a failure stays until the next open of the library
  // removes it; it never counts as a receipt.
  constexpr downloads::StoreFailureText kCannotFlush{.text = kCannotFlushReceiptText, .kind = ErrorKind::io};
  // The temporary name must keep the form that is_interrupted_receipt accepts, or leftovers would
  // stay and fill the entry quota. A failure of the last flush is reported although the receipt
  // already has its final name, so an error here does not prove that no receipt exists.
  return write_store_record(
      lock.folder(),
      std::string(kReceiptTemporaryPrefix) + std::string(*id) + "-" + *nonce + std::string(kReceiptTemporarySuffix),
      receipt_file_name(*id), std::as_bytes(std::span(encoded->data(), encoded->size())),
      {.keep_failed_partial = true,
       .cannot_create = {.text = kCannotOpenLibraryFileText, .with_code = true},
       .cannot_write = kCannotFlush,
       .cannot_flush = kCannotFlush,
       .invalid_path = {.text = kInvalidReceiptPathText},
       .cannot_publish = {.text = kReceiptNotPublishedText, .with_code = true},
       .cannot_flush_after = {.text = kFinalFlushText, .kind = ErrorKind::io}});
}

}  // namespace quillet::package_library
