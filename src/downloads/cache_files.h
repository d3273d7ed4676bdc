#pragma once

// The rules for every folder the program downloads, stages, caches or verifies
// files in, and for every file it keeps there: a plain local path without links,
// folders held open for the whole operation, files opened with no sharing,
// created only as new files, and removed or published through the handle that
// holds them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/cache_files.h"
#include "platform/shared_read_file.h"

namespace quillet::downloads {

// The staging cache of verified downloads.
inline constexpr std::uint64_t kStagingCacheMaxBytes = 5'368'709'120;
inline constexpr std::size_t kStagingCacheMaxEntries = 63;

// The longest name a published file may have, in UTF-16 code units, as Windows
// measures the FILE_RENAME_INFO name.
inline constexpr std::size_t kMaxPublicationPathUnits = 32'758;

inline constexpr std::string_view kNotOrdinaryPathText = "An ordinary absolute cache directory is required.";
inline constexpr std::string_view kNotUnicodePathText = "The cache path is not valid Unicode";
inline constexpr std::string_view kRemoteOrAliasPathText =
    "Cache paths cannot be remote paths, aliases or alternate streams.";
inline constexpr std::string_view kFolderUnavailableText =
    "Choose an existing local directory; the selected folder is unavailable.";
inline constexpr std::string_view kCannotCreateFolderPrefix = "Cannot create the cache directory: ";
inline constexpr std::string_view kCannotInspectFolderPrefix = "Cannot inspect the cache directory: ";
inline constexpr std::string_view kLinkOrNonDirectoryText = "The cache path contains a link or non-directory.";
inline constexpr std::string_view kReparsePointFolderText = "Cache paths cannot contain reparse points.";
inline constexpr std::string_view kCannotOpenExclusiveText = "Cannot exclusively open the cache file";
inline constexpr std::string_view kNotRegularFileText = "The cache object is not a regular file.";
inline constexpr std::string_view kLinkedFileText = "Cache files cannot be reparse points or hard links.";
inline constexpr std::string_view kCannotLockForRemovalText = "Cannot lock an incomplete cache file for removal";
inline constexpr std::string_view kRemovalRefusedText = "Windows could not remove the locked incomplete cache file.";
inline constexpr std::string_view kCannotCreatePackageText = "Cannot create an exclusive catalog package file";
inline constexpr std::string_view kInvalidPublicationPathText = "Invalid catalog package publication path.";
inline constexpr std::string_view kNotPublishedText =
    "The verified catalog package could not be published; existing files were preserved.";
inline constexpr std::string_view kCacheSizeOverflowText = "Cache size overflow";
inline constexpr std::string_view kStagingCacheFullText =
    "The download cache is full. Remove previously staged development packages before downloading more.";

// The open handles of a cache folder and of every folder above it, the root
// first and the cache folder last, held for the length of an operation: every
// file of the operation is named through the last one.
class HeldDirectoryChain {
 public:
  HeldDirectoryChain(std::filesystem::path path, std::vector<platform::FolderHandle> handles)
      : path_(std::move(path)), handles_(std::move(handles)) {}

  const std::filesystem::path& path() const { return path_; }
  const platform::FolderHandle& folder() const { return handles_.back(); }

 private:
  std::filesystem::path path_;
  std::vector<platform::FolderHandle> handles_;
};

// Checks the path's form, then holds each folder from the root down, creating a
// missing one when create_missing is set.
Result<HeldDirectoryChain> open_cache_directory(const std::filesystem::path& path, bool create_missing);

// "Cannot lock cache directory " + path + ": " + the system's error.
Error format_cache_error(const std::filesystem::path& path, const Error& io);

// A cache file opened with no sharing; a failed open means another holder has
// it, and callers refuse rather than wait.
Result<platform::ExclusiveFile> open_cache_file_exclusive(const HeldDirectoryChain& folder, std::string_view name,
                                                          bool write, bool create_new);

// A plain file with exactly one name.
Result<void> require_regular_file(const platform::ExclusiveFile& file);
Result<void> require_regular_file(const platform::SharedReadFile& file);
// The same rule over what a file's handle showed.
Result<void> require_regular_facts(const Result<platform::FileFacts>& facts);

// A cache file held with no sharing and the right to remove it through the
// handle, so that its removal later cannot be refused by another holder.
Result<platform::ExclusiveFile> hold_file_for_removal(const HeldDirectoryChain& folder, std::string_view name);
// Removes a file held for removal.
Result<void> remove_held_file(platform::ExclusiveFile& file);

Result<void> remove_incomplete_file(const HeldDirectoryChain& folder, std::string_view name);

// Removes every file of the folder whose name `abandoned` takes for one that a
// killed writer of this program left. A file some running writer still holds
// is locked and stays, as does one that cannot be removed now: it is tried
// again at the next look.
void remove_abandoned_files(const HeldDirectoryChain& folder,
                            const std::function<bool(std::string_view name)>& abandoned);

// The lock file of one running operation, made new beside the files the
// operation makes before any of them and removed through its handle after them,
// held with no sharing throughout. Where operations of one kind share a folder
// and one cannot keep its own files held while it works (a file being verified
// must be closed), this lock is what tells a sweep that they are a live
// operation's: a sweep removes them only once the lock is gone or can be taken,
// which is so only after their operation ended or died.
class OperationLock {
 public:
  explicit OperationLock(platform::ExclusiveFile file) : file_(std::move(file)) {}
  OperationLock(OperationLock&& other) noexcept : file_(std::move(other.file_)) { other.file_.reset(); }
  OperationLock& operator=(OperationLock&&) = delete;
  ~OperationLock() {
    // One that stays is a dead operation's to the next sweep, once this handle closes.
    if (file_) (void)file_->remove();
  }

 private:
  std::optional<platform::ExclusiveFile> file_;
};

Result<OperationLock> create_operation_lock(const HeldDirectoryChain& folder, std::string_view name);

// Whether no running operation holds the lock file `name` of the folder: it is
// gone, or it can be taken now.
bool operation_lock_released(const HeldDirectoryChain& folder, std::string_view name);

// The names a download made or took over in `folder`, removed when it ends
// unless it clears the list: its files outlive it only when it succeeded.
class IncompleteFileCleanup {
 public:
  explicit IncompleteFileCleanup(const HeldDirectoryChain& folder) : folder_(folder) {}
  IncompleteFileCleanup(const IncompleteFileCleanup&) = delete;
  IncompleteFileCleanup& operator=(const IncompleteFileCleanup&) = delete;
  ~IncompleteFileCleanup() {
    for (const std::string& name : names_) {
      // The failure that ended the download is the one reported; a file left
      // here is counted by the next download and removed by a later discard.
      (void)remove_incomplete_file(folder_, name);
    }
  }
  void add(std::string name) { names_.push_back(std::move(name)); }
  void clear() { names_.clear(); }

 private:
  const HeldDirectoryChain& folder_;
  std::vector<std::string> names_{};
};

// A new file made for a download. Unless its keep flag is set, it is removed
// through its handle whenever it is let go without being published: the only
// way it outlives its owner under its first name is keep.
class PackageFile {
 public:
  PackageFile(std::filesystem::path folder, platform::ExclusiveFile file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  PackageFile(PackageFile&& other) noexcept
      : folder_(std::move(other.folder_)), file_(std::move(other.file_)), keep_(other.keep_) {
    other.file_.reset();
  }
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  platform::ExclusiveFile& file() { return *file_; }
  const platform::ExclusiveFile& file() const { return *file_; }
  std::filesystem::path path() const { return folder_ / file_->name(); }
  void set_keep(bool keep) { keep_ = keep; }
  bool keep() const { return keep_; }

 private:
  friend Result<std::filesystem::path> rename_by_handle(PackageFile file, std::string_view final_name);

  std::filesystem::path folder_;
  // Empty once published or moved from.
  std::optional<platform::ExclusiveFile> file_;
  bool keep_ = false;
};

Result<PackageFile> create_exclusive_package_file(const HeldDirectoryChain& folder, std::string_view name);

// Publishes the file as final_name in its own folder, never replacing a file of
// that name, and answers its full path; the handle is closed in every case, and
// a file without keep is removed when it could not be published.
Result<std::filesystem::path> rename_by_handle(PackageFile file, std::string_view final_name);

// Whether a file of new_size bytes still fits the staging cache beside what the
// folder holds.
Result<void> check_staging_cache_quota(const HeldDirectoryChain& folder, std::uint64_t new_size);

}  // namespace quillet::downloads
