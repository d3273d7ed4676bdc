/*
 * Keeps catalog package results in one library file and checks their cached CABs by size and
 * SHA-256. A store takes the lock, reads the library, hashes the CABs its results name, adds the
 * new records in memory and writes the whole library back. A later check takes the same lock,
 * picks the records bound to the given inventory and hashes their CABs again. Both paths hash
 * through one function and pass one allowance of time and bytes from CAB to CAB. A bad CAB ends a
 * store with an error, but in a check it only marks its own result as failed.
 */
#include "catalog_packages/catalog_library.h"

#include <span>
#include <utility>

#include "base/digest.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "downloads/download_store.h"
#include "platform/file_cursor.h"

namespace quillet::catalog_packages {
namespace {

Result<void> check_rehash_time(const RehashAllowance& allowance) {
  // The deadline itself already counts as too late: hashing started at 100 s has a deadline of 115
  // s, and a check at exactly 115 s fails.
  if (allowance.clock->now() >= allowance.deadline) return fail(ErrorKind::timed_out, kRehashTimeLimitText);
  return {};
}

RehashAllowance start_rehash(base::MonotonicClock& clock) {
  return RehashAllowance{.clock = &clock, .deadline = clock.now() + kLibraryRehashLimit};
}

// "catalog-library-" + a version-4 UUID + ".tmp", the only name a save gives
// its transaction file.
bool is_transaction_name(std::string_view name) {
  // The length test comes first because the subtraction below is unsigned and would wrap on a
  // short name. Prefix and suffix take 16 + 4 characters, so a 20-character name is refused and a
  // 56-character one leaves 36 for the UUID.
  if (name.size() <= kLibraryTransactionPrefix.size() + kLibraryTransactionSuffix.size() ||
      !name.starts_with(kLibraryTransactionPrefix) || !name.ends_with(kLibraryTransactionSuffix)) {
    return false;
  }
  const std::size_t uuid_length = name.size() - kLibraryTransactionPrefix.size() - kLibraryTransactionSuffix.size();
  return base::parse_v4_uuid(name.substr(kLibraryTransactionPrefix.size(), uuid_length));
}

// Removes the transaction files of saves that were killed part-way. Only a
// holder of the library lock writes one, so while the lock is held none is in
// use. A folder that cannot be listed now is swept by a later open; the
// library itself does not depend on it. A file that cannot be removed now (a
// link, a second name, a foreign holder) stays for a later open; it never
// becomes the library.
void remove_stale_transactions(const downloads::HeldDirectoryChain& data_folder) {
  const auto listed = downloads::list_store(data_folder, {});
  if (listed) downloads::remove_abandoned_entries(data_folder, *listed, is_transaction_name);
}

// The receipt of a result's CAB: the result must name a file directly in the
// cache folder under a generated name.
Result<model::LibraryRecord> receipt_for(const std::filesystem::path& data_folder, const std::string& path_text,
                                         const Result<downloads::HeldDirectoryChain>& cache_folder,
                                         RehashAllowance& allowance) {
  // The cache folder's failure is reported only here, so a store whose results name no CAB
  // succeeds without that folder.
  if (!cache_folder) return fail(kCatalogCacheUnavailableText);
  const std::filesystem::path path(path_text);
  const std::string name = path.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) return fail(kInvalidCachedCabPathText);
  if (auto checked = model::check_cached_cab_name(name); !checked) return fail(checked.error());
  // Only the last path component was checked so far. Comparing the whole path refuses a well-named
  // file that lies elsewhere, such as in a subfolder of the cache.
  if (path != data_folder / model::kCatalogPackagesFolder / name) return fail(kResultOutsideCacheText);
  auto hashed = hash_cached_cab(*cache_folder, name, allowance);
  if (!hashed) return fail(hashed.error());
  return model::LibraryRecord{.file_name = name, .sha256 = std::move(hashed->sha256), .size_bytes = hashed->size_bytes};
}

// A stored result read back: only its receipt is checked again, so nothing the
// execution established about the package is carried over.
model::PackageResult reread_result(const model::LibraryRecord& record,
                                   const Result<downloads::HeldDirectoryChain>& cache_folder,
                                   RehashAllowance& allowance) {
  model::PackageResult result = record.result;
  result.publisher.reset();
  result.payload_verification.reset();
  result.file_name.reset();
  result.devices.clear();
  // Set before the checks, so each early return below already carries the failed status and only
  // has to add its message.
  result.status = "failed";
  if (!cache_folder) {
    result.message = kDownloadFolderUnavailableText;
    return result;
  }
  // A result stored without a CAB has none of the three, and a partial receipt cannot be compared,
  // so both end here.
  if (!record.file_name || !record.sha256 || !record.size_bytes) {
    result.message = kNoCompletedCabText;
    return result;
  }
  // The name comes from the library file on disk, so it must pass the same check as at saving
  // before it is used to open anything.
  if (auto named = model::check_cached_cab_name(*record.file_name); !named) {
    result.message = named.error().text;
    return result;
  }
  // An error here stays with this result. When it is the time limit, the CABs after it fail the
  // same way, because the deadline is shared.
  auto hashed = hash_cached_cab(*cache_folder, *record.file_name, allowance);
  if (!hashed) {
    result.message = hashed.error().text;
  } else if (hashed->size_bytes != *record.size_bytes || hashed->sha256 != *record.sha256) {
    result.message = kCachedCabChangedReceiptText;
  } else {
    result.status = "cachedUnverified";
    // The path is built from the folder open now, since the record holds only a bare file name.
    result.file_name = (cache_folder->path() / *record.file_name).string();
    result.message = kCachedUnverifiedText;
  }
  return result;
}

}  // namespace

Result<platform::ExclusiveFile> lock_catalog_library(const downloads::HeldDirectoryChain& data_folder) {
  auto lock = downloads::lock_store(
      data_folder,
      {.file_name = model::kCatalogLibraryLockFile, .busy_text = kLibraryBusyText, .busy_with_code = true});
  if (!lock) return lock;
  remove_stale_transactions(data_folder);
  return lock;
}

Result<model::Library> read_catalog_library(const downloads::HeldDirectoryChain& data_folder) {
  const auto kind = platform::look_without_following(data_folder.path() / model::kCatalogLibraryFileName);
  if (!kind) return fail(ErrorKind::io, kCannotInspectLibraryText, kind.error().code);
  // Only a confirmed absence gives an empty library. If a failed look did too, the next store
  // would replace the existing file with nothing but its own new records.
  if (!*kind) return model::Library{};
  if (**kind == platform::ObjectKind::name_surrogate) return fail(kLibrarySymlinkText);
  auto file = downloads::open_cache_file_exclusive(data_folder, model::kCatalogLibraryFileName, false, false);
  if (!file) return fail(file.error());
  auto bytes = downloads::read_store_record(
      *file, model::kCatalogLibraryFileBound,
      {.cannot_inspect = {.text = kCannotInspectLibrarySizeText, .kind = ErrorKind::io, .with_code = true},
       .too_large = kLibrarySizeLimitText,
       .cannot_read = {.text = kCannotReadLibraryText, .kind = ErrorKind::io, .with_code = true},
       .grew = kLibrarySizeLimitText,
       .read_chunk = kLibraryReadChunkBytes});
  if (!bytes) return fail(bytes.error());
  return model::read_library(*bytes);
}

Result<void> write_catalog_library(const downloads::HeldDirectoryChain& data_folder, std::string_view bytes,
                                   base::UuidSource& uuids) {
  auto uuid = uuids.next_v4();
  if (!uuid) return fail(ErrorKind::io, kCannotCreateTransactionText);
  // Must keep the form that is_transaction_name accepts; otherwise the files of interrupted saves
  // would no longer be swept.
  const std::string name = std::string(kLibraryTransactionPrefix) + *uuid + std::string(kLibraryTransactionSuffix);
  // A transaction file that could not become the library is removed at once.
  return downloads::write_store_record(
      data_folder, name, model::kCatalogLibraryFileName, std::as_bytes(std::span(bytes.data(), bytes.size())),
      {.replace = true,
       .cannot_create = {.text = kCannotCreateTransactionText, .kind = ErrorKind::io, .with_code = true},
       .cannot_write = {.text = kCannotWriteLibraryText, .kind = ErrorKind::io, .with_code = true},
       .cannot_flush = {.text = kCannotPersistLibraryText, .kind = ErrorKind::io, .with_code = true},
       .invalid_path = {.text = kInvalidTransactionPathText},
       .cannot_publish = {.text = kCannotPublishLibraryText, .kind = ErrorKind::io, .with_code = true},
       .not_removed_text = kTransactionNotRemovedText});
}

Result<HashedCab> hash_cached_cab(const downloads::HeldDirectoryChain& cache_folder, std::string_view name,
                                  RehashAllowance& allowance) {
  // Checked before the file is touched, so once the time is used up the remaining CABs fail
  // without being opened.
  if (auto in_time = check_rehash_time(allowance); !in_time) return fail(in_time.error());
  const auto kind = platform::look_without_following(cache_folder.path() / name);
  if (!kind || !*kind) return fail(ErrorKind::not_found, kCachedCabMissingText);
  if (**kind == platform::ObjectKind::name_surrogate) return fail(kCachedCabSymlinkText);
  auto file = downloads::open_cache_file_exclusive(cache_folder, name, false, false);
  if (!file) return fail(file.error());
  const auto facts = file->facts();
  if (!facts) return fail(ErrorKind::io, kCachedCabInspectText, facts.error().code);
  const std::uint64_t size = facts->size;
  // Both ends of the range are allowed. The shared budget of 2,147,483,648 bytes covers exactly
  // four CABs of the largest size, 536,870,912 bytes; after those even a 36-byte CAB is refused.
  if (size < kCachedCabMinBytes || size > kCachedCabMaxBytes || size > allowance.bytes_left) {
    return fail(kCachedCabLimitsText);
  }
  // Cannot wrap, because the test above refused sizes beyond what is left. The bytes are not given
  // back if the hashing fails later.
  allowance.bytes_left -= size;
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::string chunk(kLibraryReadChunkBytes, '\0');
  std::uint64_t count = 0;
  while (true) {
    // Checked before each chunk, so a large CAB can run out of time part-way; a read already under
    // way is not interrupted.
    if (auto in_time = check_rehash_time(allowance); !in_time) return fail(in_time.error());
    const auto got = platform::read_at_position(file->handle(), chunk);
    if (!got) return fail(ErrorKind::io, kCachedCabReadText, got.error().code);
    if (*got == 0) break;
    count += *got;
    // Stops a file that yields more than its reported size at the first excess chunk, so the bytes
    // read stay within about one chunk of what the allowance was charged.
    if (count > size) return fail(kCachedCabChangedText);
    hasher.update(std::string_view(chunk.data(), *got));
  }
  // Catches the opposite case, a file that ended early: 100,000 bytes reported but only 65,536
  // read is a change, not a shorter CAB.
  if (count != size) return fail(kCachedCabChangedText);
  return HashedCab{.size_bytes = size, .sha256 = hasher.finish_hex()};
}

Result<void> store_catalog_package(const std::filesystem::path& data_folder, const model::Inventory& inventory,
                                   const std::vector<model::PackageResult>& results, const LibraryServices& services) {
  if (results.size() > kLibraryResultsPerStore) return fail(kTooManyResultsText);
  const auto folder = downloads::open_cache_directory(data_folder, true);
  if (!folder) return fail(folder.error());
  // Held until the function returns, so reading, adding and writing form one step. Locking only
  // around the write would let two stores read the same library and the later one drop the earlier
  // one's records.
  const auto lock = lock_catalog_library(*folder);
  if (!lock) return fail(lock.error());
  auto binding = model::bind_library_to_inventory(inventory);
  if (!binding) return fail(binding.error());
  auto library = read_catalog_library(*folder);
  if (!library) return fail(library.error());
  RehashAllowance allowance = start_rehash(services.monotonic);
  // Not checked here: receipt_for reports a failure, and only for a result that names a file.
  const auto cache_folder = downloads::open_cache_directory(data_folder / model::kCatalogPackagesFolder, false);

  std::vector<model::LibraryRecord> records;
  for (const model::PackageResult& result : results) {
    // One refused result ends the whole store. The records gathered so far are only in memory, so
    // nothing of them reaches the disk.
    if (auto fields = model::check_library_record_fields(result); !fields) return fail(fields.error());
    model::LibraryRecord record;
    if (result.file_name) {
      auto receipt = receipt_for(data_folder, *result.file_name, cache_folder, allowance);
      if (!receipt) return fail(receipt.error());
      record = std::move(*receipt);
    }
    // The binding, time and result are set after the receipt, because moving the receipt in
    // replaces the whole record and would wipe them.
    record.inventory_binding = *binding;
    record.saved_at = services.wall.now_unix_seconds();
    record.result = result;
    // Drops the full path from the stored result; the bare name stays in the record's own
    // file_name, from which reread_result rebuilds the path.
    record.result.file_name.reset();
    records.push_back(std::move(record));
  }
  if (auto added = model::add_library_records(*library, std::move(records)); !added) return fail(added.error());
  auto bytes = model::write_library(*library);
  if (!bytes) return fail(bytes.error());
  return write_catalog_library(*folder, *bytes, services.uuids);
}

Result<std::optional<model::CatalogPackageResults>> check_saved_catalog_cab(const std::filesystem::path& data_folder,
                                                                            const model::Inventory& inventory,
                                                                            base::MonotonicClock& monotonic) {
  const auto folder = downloads::open_cache_directory(data_folder, false);
  if (!folder) return fail(folder.error());
  const auto lock = lock_catalog_library(*folder);
  if (!lock) return fail(lock.error());
  auto binding = model::bind_library_to_inventory(inventory);
  if (!binding) return fail(binding.error());
  auto library = read_catalog_library(*folder);
  if (!library) return fail(library.error());

  // Points into library->records, so the library must stay alive and its records unchanged until
  // the loop below is done.
  std::vector<const model::LibraryRecord*> bound;
  for (const model::LibraryRecord& record : library->records) {
    if (record.inventory_binding == *binding) bound.push_back(&record);
  }
  // Returns before the time limit starts and the cache folder is opened. Records that exist but
  // fail their check are still answered, as failed results.
  if (bound.empty()) return std::nullopt;
  RehashAllowance allowance = start_rehash(monotonic);
  const auto cache_folder = downloads::open_cache_directory(data_folder / model::kCatalogPackagesFolder, false);
  model::CatalogPackageResults answer;
  for (const model::LibraryRecord* record : bound) {
    // Results keep the library's order, and an unavailable cache folder turns each of them into a
    // failed result instead of failing the call.
    answer.packages.push_back(reread_result(*record, cache_folder, allowance));
  }
  return answer;
}

}  // namespace quillet::catalog_packages
