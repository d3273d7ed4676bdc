#pragma once

// The core every download store keeps its files by (the vendor package
// library, the sources' own libraries and caches, and the catalog library):
// its lock file, the listing of its folder, the sum of what it holds against
// its limits, the small record files (receipts, checkpoints) read whole under a
// bound, and the partial files that a record is written whole into before it
// takes its name. Each store keeps its own file names, record
// formats and texts; this part only runs the steps they share, in their words.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "downloads/cache_files.h"
#include "platform/cache_files.h"

namespace quillet::downloads {

// How a store words a failure: its own sentence, under its own kind or the
// system's (for a refusal of its own, invalid), with or without the system's
// code. An empty text hands a system failure on as it came.
struct StoreFailureText {
  std::string_view text{};
  std::optional<ErrorKind> kind{};
  bool with_code = false;
};

Error store_failure(const StoreFailureText& wording, const Error& system);
// A refusal of the store's own, with no system failure behind it.
Error store_refusal(const StoreFailureText& wording);

// ---- The lock ---------------------------------------------------------------

// A store's lock file: made on first use, never truncated or removed, and held
// with no sharing for as long as the store is used.
struct StoreLockRules {
  std::string_view file_name{};
  // What a second holder, here or in another process, is refused with as
  // busy: at once, never waited for.
  std::string_view busy_text{};
  bool busy_with_code = false;
  // A lock file that is not a plain file with one name is refused as busy,
  // rather than with the cache file rule's own text.
  bool irregular_is_busy = false;
  // Refused when the lock file holds bytes; empty when its length is not checked.
  std::string_view has_data_text{};
  // Also locks the whole file, refused as busy with this text; empty when not.
  std::string_view in_use_text{};
};

// The open lock file of the held store folder; the lock lasts as long as it.
Result<platform::ExclusiveFile> lock_store(const HeldDirectoryChain& folder, const StoreLockRules& rules);

// A store folder held from the root down, with its lock.
struct LockedStore {
  HeldDirectoryChain folder;
  platform::ExclusiveFile lock;
};

// Holds the folder (made when missing and `create_missing` is set), then takes its lock.
Result<LockedStore> open_locked_store(const std::filesystem::path& path, bool create_missing,
                                      const StoreLockRules& rules);

// ---- The listing ------------------------------------------------------------

struct StoreListingRules {
  StoreFailureText cannot_list{};
  // The most entries one listing takes; zero when it takes them all.
  std::size_t limit = 0;
  // A folder of more entries is refused with this text; when it is empty the
  // listing is cut to one past the limit, so that the caller sees there were more.
  std::string_view over_limit_text{};
};

// The folder's entries in the order it gives them.
Result<std::vector<platform::ListedEntry>> list_store(const HeldDirectoryChain& folder, const StoreListingRules& rules);

// Removes every entry of the listing whose name `abandoned` takes for a
// partial file that a killed writer of this store left. Only the holder of the
// store's lock writes one, and that is the caller, so none is still being
// written; each is held with no sharing and removed through that handle. One
// that cannot be removed now (a link, a second name, another holder) stays
// for a later look.
void remove_abandoned_entries(const HeldDirectoryChain& folder, std::span<const platform::ListedEntry> listed,
                              const std::function<bool(std::string_view name)>& abandoned);

// ---- The limits -------------------------------------------------------------

struct StoreLimits {
  std::uint64_t max_bytes = 0;
  // The most files counted; zero when only the bytes are limited.
  std::size_t max_files = 0;
  std::string_view overflow_text{};
  std::string_view full_text{};
  ErrorKind full_kind = ErrorKind::invalid;
};

// What a store holds, summed file by file.
class StoreUse {
 public:
  explicit StoreUse(StoreLimits limits) : limits_(limits) {}

  // Refused with the overflow text past the counter's range.
  Result<void> add(std::uint64_t bytes, bool counts_as_file = true);
  // Refused with the full text once the sum is over either limit.
  Result<void> check() const;
  // Whether `more` bytes still fit beside the sum.
  Result<void> check_room(std::uint64_t more) const;

  std::uint64_t bytes() const { return bytes_; }
  std::size_t files() const { return files_; }

 private:
  StoreLimits limits_;
  std::uint64_t bytes_ = 0;
  std::size_t files_ = 0;
};

// ---- The records ------------------------------------------------------------

struct StoreRecordTexts {
  // The open file's length could not be read.
  StoreFailureText cannot_inspect{};
  // It is longer than the bound.
  std::string_view too_large{};
  StoreFailureText cannot_read{};
  // It grew past the bound while it was read; when empty, what was read (one
  // byte past the bound at most) is answered for the reader of the record to refuse.
  std::string_view grew{};
  // Bytes asked of the system in one read.
  std::size_t read_chunk = 4'096;
};

// The whole of a small record file held with no sharing, refused above `bound` bytes.
Result<std::string> read_store_record(const platform::ExclusiveFile& file, std::uint64_t bound,
                                      const StoreRecordTexts& texts);

// How a record is written whole into a new partial file and then named.
struct StoreWriteRules {
  // The final name replaces a record of that name in one step; otherwise an
  // existing name is never replaced.
  bool replace = false;
  // A partial left by a failure stays for the store's next sweep rather than
  // being removed through its handle at once.
  bool keep_failed_partial = false;
  // The partial could not be made; an empty text keeps the cache file rule's own.
  StoreFailureText cannot_create{};
  StoreFailureText cannot_write{};
  StoreFailureText cannot_flush{};
  // The final path is checked for a name Windows can publish; empty when not checked.
  StoreFailureText invalid_path{};
  StoreFailureText cannot_publish{};
  // The file and its folder made durable after the name; empty when not.
  StoreFailureText cannot_flush_after{};
  // A partial that could not become the record and could not be removed either.
  std::string_view not_removed_text{};
  // Run just before the name is given; its failure ends the write.
  std::function<Result<void>()> before_publish{};
  // Run once the record has its name, before it is made durable.
  std::function<void()> published{};
};

Result<void> write_store_record(const HeldDirectoryChain& folder, std::string_view partial_name,
                                std::string_view final_name, std::span<const std::byte> bytes,
                                const StoreWriteRules& rules);

}  // namespace quillet::downloads
