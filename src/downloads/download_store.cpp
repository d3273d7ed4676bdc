/*
 * Runs the steps that stores of downloaded files share, with names, texts and limits handed in by
 * the caller. A store is opened by holding its folder and then taking its lock file; under that
 * lock its entries are listed, leftovers removed, sizes summed in a StoreUse, and records read or
 * written. A record is filled and flushed as a partial file and only then given its final name, so
 * a write that fails earlier leaves that name untouched. store_failure can put the system's errors
 * into the store's own words.
 */
#include "downloads/download_store.h"

#include <limits>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "platform/file_cursor.h"

namespace quillet::downloads {
namespace {

// An existing lock file is tried first, and a new one is made only when none was found. If two
// first users race, the slower one's create fails, because it accepts only a new file. Every
// failure left at the end is answered as busy, whatever its cause.
Result<platform::ExclusiveFile> open_lock_file(const HeldDirectoryChain& folder, const StoreLockRules& rules) {
  constexpr platform::ExclusiveAccess kAccess{.write = true, .remove = false};
  auto opened = platform::ExclusiveFile::open(folder.folder(), rules.file_name, kAccess, false);
  if (!opened && opened.error().kind == ErrorKind::not_found) {
    opened = platform::ExclusiveFile::open(folder.folder(), rules.file_name, kAccess, true);
  }
  if (!opened) return fail(ErrorKind::busy, rules.busy_text, rules.busy_with_code ? opened.error().code : 0);
  return opened;
}

// Whether Windows can give the file this name in the folder.
bool is_publishable(const std::filesystem::path& folder, std::string_view name) {
  const std::string target = (folder / std::string(name)).native();
  // Validity is tested before the count, since the limit is in UTF-16 units while the string is
  // UTF-8: a character outside the basic plane takes four bytes here but counts as two units.
  return folder.is_absolute() && target.find('\0') == std::string::npos && base::is_valid_utf8(target) &&
         base::count_utf16_units(target) <= kMaxPublicationPathUnits;
}

// The partial that could not become the record, let go as the store's rules say.
Error abandon_partial(platform::ExclusiveFile& partial, const StoreWriteRules& rules, Error failure) {
  if (rules.keep_failed_partial) return failure;
  // When the removal fails too, not_removed_text replaces the first failure; without that text the
  // first failure is still the one reported.
  if (!partial.remove() && !rules.not_removed_text.empty()) {
    return Error{std::string(rules.not_removed_text), ErrorKind::io, 0};
  }
  return failure;
}

// A failure at any step leaves the partial under its first name, and write_store_record then
// passes it to abandon_partial.
Result<void> fill_and_publish(platform::ExclusiveFile& partial, const HeldDirectoryChain& folder,
                              std::string_view final_name, std::span<const std::byte> bytes,
                              const StoreWriteRules& rules) {
  if (auto regular = require_regular_file(partial); !regular) return regular;
  if (auto written = partial.write_all(bytes); !written)
    return fail(store_failure(rules.cannot_write, written.error()));
  // Flushed ahead of the rename, so that the final name is not given to bytes the system has yet
  // to write out.
  if (auto flushed = partial.flush(); !flushed) return fail(store_failure(rules.cannot_flush, flushed.error()));
  if (!rules.invalid_path.text.empty() && !is_publishable(folder.path(), final_name)) {
    return fail(store_refusal(rules.invalid_path));
  }
  // The last point at which the caller can stop the write: the bytes are flushed, but an existing
  // record is still untouched.
  if (rules.before_publish) {
    if (auto allowed = rules.before_publish(); !allowed) return allowed;
  }
  auto named = rules.replace ? partial.rename_replacing(final_name) : partial.rename_without_replacing(final_name);
  if (!named) return fail(store_failure(rules.cannot_publish, named.error()));
  return {};
}

}  // namespace

Error store_failure(const StoreFailureText& wording, const Error& system) {
  // Without a text the kind and code of the wording are ignored as well, and the system's error
  // passes through whole.
  if (wording.text.empty()) return system;
  return Error{std::string(wording.text), wording.kind.value_or(system.kind), wording.with_code ? system.code : 0};
}

Error store_refusal(const StoreFailureText& wording) {
  return Error{std::string(wording.text), wording.kind.value_or(ErrorKind::invalid), 0};
}

// The checks run on the file already held, so its state cannot change between them through another
// holder. An early return drops the handle and with it the lock.
Result<platform::ExclusiveFile> lock_store(const HeldDirectoryChain& folder, const StoreLockRules& rules) {
  auto lock = open_lock_file(folder, rules);
  if (!lock) return lock;
  if (auto regular = require_regular_file(*lock); !regular) {
    if (rules.irregular_is_busy) return fail(ErrorKind::busy, rules.busy_text);
    return fail(regular.error());
  }
  if (!rules.has_data_text.empty()) {
    auto facts = lock->facts();
    if (!facts) return fail(facts.error());
    if (facts->size != 0) return fail(rules.has_data_text);
  }
  if (!rules.in_use_text.empty()) {
    if (auto locked = platform::lock_whole_file(lock->handle()); !locked) {
      return fail(ErrorKind::busy, rules.in_use_text);
    }
  }
  return lock;
}

Result<LockedStore> open_locked_store(const std::filesystem::path& path, bool create_missing,
                                      const StoreLockRules& rules) {
  auto folder = open_cache_directory(path, create_missing);
  if (!folder) return fail(folder.error());
  auto lock = lock_store(*folder, rules);
  if (!lock) return fail(lock.error());
  // Members are destroyed in reverse order, so the lock is let go before the folder that it lies
  // in.
  return LockedStore{.folder = std::move(*folder), .lock = std::move(*lock)};
}

Result<std::vector<platform::ListedEntry>> list_store(const HeldDirectoryChain& folder,
                                                      const StoreListingRules& rules) {
  auto listed = folder.folder().list();
  if (!listed) return fail(store_failure(rules.cannot_list, listed.error()));
  if (rules.limit != 0 && listed->size() > rules.limit) {
    if (!rules.over_limit_text.empty()) return fail(rules.over_limit_text);
    // With a limit of 5, a listing of 8 entries is cut to 6, while one of 6 is left as it is;
    // either way the caller sees more than 5.
    if (listed->size() > rules.limit + 1) listed->resize(rules.limit + 1);
  }
  return listed;
}

void remove_abandoned_entries(const HeldDirectoryChain& folder, std::span<const platform::ListedEntry> listed,
                              const std::function<bool(std::string_view name)>& abandoned) {
  for (const platform::ListedEntry& entry : listed) {
    if (abandoned(entry.name)) (void)remove_incomplete_file(folder, entry.name);
  }
}

Result<void> StoreUse::add(std::uint64_t bytes, bool counts_as_file) {
  // Compared by subtraction because the sum itself could wrap. A refused file changes neither
  // counter.
  if (bytes > std::numeric_limits<std::uint64_t>::max() - bytes_) return fail(limits_.overflow_text);
  bytes_ += bytes;
  if (counts_as_file) ++files_;
  return {};
}

Result<void> StoreUse::check() const {
  // A store exactly at a limit passes; only going past it is refused.
  if (bytes_ > limits_.max_bytes || (limits_.max_files != 0 && files_ > limits_.max_files)) {
    return fail(limits_.full_kind, limits_.full_text);
  }
  return {};
}

Result<void> StoreUse::check_room(std::uint64_t more) const {
  // The first test keeps the subtraction from wrapping. With a maximum of 100 and 30 more bytes, a
  // sum of 70 still fits and 71 does not.
  if (more > limits_.max_bytes || bytes_ > limits_.max_bytes - more) return fail(limits_.full_kind, limits_.full_text);
  return {};
}

Result<std::string> read_store_record(const platform::ExclusiveFile& file, std::uint64_t bound,
                                      const StoreRecordTexts& texts) {
  auto facts = file.facts();
  if (!facts) return fail(store_failure(texts.cannot_inspect, facts.error()));
  if (facts->size > bound) return fail(texts.too_large);
  std::string bytes;
  std::string chunk(texts.read_chunk, '\0');
  // The length seen above is not relied on: reading goes on until a read returns nothing or the
  // bound is passed. A file of exactly the bound therefore needs one more, empty read to be
  // accepted.
  while (bytes.size() <= bound) {
    auto read = platform::read_at_position(file.handle(), chunk);
    if (!read) return fail(store_failure(texts.cannot_read, read.error()));
    if (*read == 0) return bytes;
    bytes.append(chunk.data(), *read);
  }
  if (!texts.grew.empty()) return fail(texts.grew);
  // The loop ends only with more than `bound` bytes, so this can only shorten. With a bound of 10
  // and 12 bytes read, 11 are answered, enough for the caller to see the excess.
  bytes.resize(bound + 1);
  return bytes;
}

Result<void> write_store_record(const HeldDirectoryChain& folder, std::string_view partial_name,
                                std::string_view final_name, std::span<const std::byte> bytes,
                                const StoreWriteRules& rules) {
  // Opened with the right to remove, so that abandon_partial can delete it through this same
  // handle. A name already present makes the open fail.
  auto opened = platform::ExclusiveFile::open(folder.folder(), partial_name, {.write = true, .remove = true}, true);
  if (!opened) {
    // store_failure would pass the bare system error on for an empty text, so the cache file
    // wording is put in its place here.
    const StoreFailureText cache_rule{.text = kCannotOpenExclusiveText, .with_code = true};
    return fail(store_failure(rules.cannot_create.text.empty() ? cache_rule : rules.cannot_create, opened.error()));
  }
  if (auto published = fill_and_publish(*opened, folder, final_name, bytes, rules); !published) {
    return fail(abandon_partial(*opened, rules, std::move(published.error())));
  }
  // From here on the record stays under its final name: a flush that fails below is reported but
  // undoes nothing, and `published` has already run.
  if (rules.published) rules.published();
  if (!rules.cannot_flush_after.text.empty()) {
    if (auto flushed = opened->flush(); !flushed) return fail(store_failure(rules.cannot_flush_after, flushed.error()));
    if (auto durable = folder.folder().flush(); !durable) {
      return fail(store_failure(rules.cannot_flush_after, durable.error()));
    }
  }
  return {};
}

}  // namespace quillet::downloads
