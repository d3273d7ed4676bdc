#include "platform/cache_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/linux/atomic_file.h"
#include "platform/linux/native_file.h"
#include "platform/linux/object_kind.h"
#include "platform/linux/system_error.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {
namespace {

// Cache folders and files hold the user's downloads; no other account needs them.
constexpr mode_t kCreatedCacheFolderMode = 0700;
constexpr mode_t kCreatedFileMode = 0600;

// One component of a path: a name in its folder, never a way out of it.
bool is_plain_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A descriptor that can be listed and flushed, for a folder held through a
// path-only descriptor (which needs no read permission on the ancestors).
Result<UniqueFd> reopen_for_reading(int folder) {
  UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) return fail_system(errno);
  return readable;
}

// Windows makes a file and its sharing at once. A file made under its name and locked after could
// be opened and locked by another in between (a sweep of abandoned files takes it from its maker
// that way), so the file is made without a name, locked, and only then named through its /proc
// entry; a name that exists by then refuses it, as O_EXCL would. A file system that cannot make an
// unnamed file gets the file made under its name and locked after, as before.
Result<UniqueFd> create_locked(int folder, const std::string& name) {
  UniqueFd file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kCreatedFileMode));
  if (!file.valid() && (errno == EOPNOTSUPP || errno == EISDIR)) {
    UniqueFd named(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCreatedFileMode));
    if (!named.valid()) return fail_system(errno);
    if (::flock(named.get(), LOCK_EX | LOCK_NB) != 0) {
      const int locked_error = errno;
      // A file made by this very call is not left behind for the other holder.
      (void)::unlinkat(folder, name.c_str(), 0);
      return fail_system(locked_error);
    }
    return named;
  }
  if (!file.valid()) return fail_system(errno);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return fail_system(errno);
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail_system(errno);
  return file;
}

}  // namespace

Result<std::optional<ObjectKind>> look_without_following(const std::filesystem::path& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) return std::optional<ObjectKind>{};
    return fail_system(errno);
  }
  return std::optional<ObjectKind>{object_kind_of(seen.st_mode)};
}

Result<bool> create_one_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), kCreatedCacheFolderMode) == 0) return true;
  if (errno == EEXIST) return false;
  return fail_system(errno);
}

struct FolderHandle::Held {
  // Opened with O_PATH: it holds the folder and names things in it, but reads nothing.
  UniqueFd fd;
};

FolderHandle::FolderHandle(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FolderHandle::FolderHandle(FolderHandle&&) noexcept = default;
FolderHandle& FolderHandle::operator=(FolderHandle&&) noexcept = default;
FolderHandle::~FolderHandle() = default;

Result<FolderHandle::Opened> FolderHandle::open(const std::filesystem::path& path) {
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so that its
  // kind is read through the handle, as Windows reads a reparse point's tag.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail_system(errno);
  struct stat seen {};
  if (::fstat(fd.get(), &seen) != 0) return fail_system(errno);
  Opened opened{object_kind_of(seen.st_mode), std::nullopt};
  if (opened.kind == ObjectKind::directory) {
    opened.folder.emplace(FolderHandle(std::make_unique<Held>(Held{std::move(fd)})));
  }
  return opened;
}

Result<FolderHandle> FolderHandle::duplicate() const {
  UniqueFd copy(::fcntl(held_->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return fail_system(errno);
  return FolderHandle(std::make_unique<Held>(Held{std::move(copy)}));
}

Result<std::vector<ListedEntry>> FolderHandle::list() const {
  auto readable = reopen_for_reading(held_->fd.get());
  if (!readable) return std::unexpected(readable.error());
  DIR* listing = ::fdopendir(readable->get());
  if (listing == nullptr) return fail_system(errno);
  // The listing now owns the descriptor and closes it with itself.
  (void)readable->release();
  std::vector<ListedEntry> entries;
  int failure = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat seen {};
    if (::fstatat(::dirfd(listing), entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = errno;
      break;
    }
    entries.push_back(ListedEntry{std::string(name), static_cast<std::uint64_t>(seen.st_size)});
  }
  ::closedir(listing);
  if (failure != 0) return fail_system(failure);
  return entries;
}

Result<void> FolderHandle::flush() const {
  auto readable = reopen_for_reading(held_->fd.get());
  if (!readable) return std::unexpected(readable.error());
  if (::fsync(readable->get()) != 0) return fail_system(errno);
  return {};
}

Result<std::uint64_t> FolderHandle::available_bytes() const {
  struct statvfs seen {};
  if (::fstatvfs(held_->fd.get(), &seen) != 0) return fail_system(errno);
  return static_cast<std::uint64_t>(seen.f_bavail) * static_cast<std::uint64_t>(seen.f_frsize);
}

Result<void> FolderHandle::remove_empty_child(std::string_view name, FolderHandle child) const {
  if (!is_plain_entry_name(name)) return fail_system(EINVAL);
  const std::string own_name(name);
  struct stat named {};
  struct stat held {};
  if (::fstatat(held_->fd.get(), own_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return fail_system(errno);
  if (::fstat(child.held_->fd.get(), &held) != 0) return fail_system(errno);
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return fail_system(ESTALE);
  { const FolderHandle closing = std::move(child); }
  // AT_REMOVEDIR refuses a link (ENOTDIR) and a folder that still holds anything.
  if (::unlinkat(held_->fd.get(), own_name.c_str(), AT_REMOVEDIR) != 0) return fail_system(errno);
  return {};
}

struct ExclusiveFile::Held {
  FileHandle file;
  // The file's folder, held so that removal and renaming name the file in the
  // folder it was opened in, whatever has happened to the folder's path since.
  UniqueFd folder;
  std::string name;
  bool removed = false;

  int fd() const { return NativeFile::descriptor(file); }

  // Whether the name in the folder is still this very file: a name that another
  // process has pointed elsewhere is left alone.
  Result<void> require_still_named() const {
    struct stat named {};
    struct stat opened {};
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return fail_system(errno);
    if (::fstat(fd(), &opened) != 0) return fail_system(errno);
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return fail_system(ESTALE);
    return {};
  }
};

ExclusiveFile::ExclusiveFile(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ExclusiveFile::ExclusiveFile(ExclusiveFile&&) noexcept = default;
ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&&) noexcept = default;
ExclusiveFile::~ExclusiveFile() = default;

Result<ExclusiveFile> ExclusiveFile::open(const FolderHandle& folder, std::string_view name, ExclusiveAccess access,
                                          bool create_new) {
  if (!is_plain_entry_name(name)) return fail_system(EINVAL);
  const std::string own_name(name);
  if (create_new) {
    UniqueFd folder_copy(::fcntl(folder.held_->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder_copy.valid()) return fail_system(errno);
    auto made = create_locked(folder.held_->fd.get(), own_name);
    if (!made) return fail(made.error());
    return ExclusiveFile(
        std::make_unique<Held>(Held{NativeFile::adopt(std::move(*made)), std::move(folder_copy), own_name, false}));
  }
  // O_NONBLOCK keeps a pipe put under the name from holding the open; it is
  // cleared again before any read or write.
  const int flags = (access.write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  UniqueFd file(::openat(folder.held_->fd.get(), own_name.c_str(), flags, kCreatedFileMode));
  if (!file.valid()) return fail_system(errno);
  UniqueFd folder_copy(::fcntl(folder.held_->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!folder_copy.valid()) return fail_system(errno);
  auto held = std::make_unique<Held>(Held{NativeFile::adopt(std::move(file)), std::move(folder_copy), own_name, false});
  ExclusiveFile opened(std::move(held));
  // No sharing: every opener of a cache file takes this lock and is refused at
  // once while another holds it.
  if (::flock(opened.held_->fd(), LOCK_EX | LOCK_NB) != 0) return fail_system(errno);
  const int status = ::fcntl(opened.held_->fd(), F_GETFL);
  if (status < 0 || ::fcntl(opened.held_->fd(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail_system(errno);
  return opened;
}

const std::string& ExclusiveFile::name() const { return held_->name; }

Result<FileFacts> ExclusiveFile::facts() const {
  struct stat seen {};
  if (::fstat(held_->fd(), &seen) != 0) return fail_system(errno);
  return FileFacts{object_kind_of(seen.st_mode), static_cast<std::uint64_t>(seen.st_nlink),
                   static_cast<std::uint64_t>(seen.st_size)};
}

Result<void> ExclusiveFile::write_all(std::span<const std::byte> bytes) {
  return platform::write_all(held_->fd(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<void> ExclusiveFile::flush() {
  if (::fsync(held_->fd()) != 0) return fail_system(errno);
  return {};
}

Result<void> ExclusiveFile::remove() {
  if (held_->removed) return {};
  if (auto named = held_->require_still_named(); !named) return named;
  if (::unlinkat(held_->folder.get(), held_->name.c_str(), 0) != 0) return fail_system(errno);
  held_->removed = true;
  return {};
}

Result<void> ExclusiveFile::rename_without_replacing(std::string_view new_name) {
  if (held_->removed || !is_plain_entry_name(new_name)) return fail_system(EINVAL);
  if (auto named = held_->require_still_named(); !named) return named;
  const std::string target(new_name);
  if (::renameat2(held_->folder.get(), held_->name.c_str(), held_->folder.get(), target.c_str(), RENAME_NOREPLACE) !=
      0) {
    return fail_system(errno);
  }
  held_->name = target;
  return {};
}

Result<void> ExclusiveFile::add_name_without_replacing(std::string_view new_name) {
  if (held_->removed || !is_plain_entry_name(new_name)) return fail_system(EINVAL);
  if (auto named = held_->require_still_named(); !named) return named;
  const std::string target(new_name);
  // The open file itself is linked, through its /proc entry, so that the new
  // name can only be this file whatever its first name now points at.
  const std::string self = "/proc/self/fd/" + std::to_string(held_->fd());
  if (::linkat(AT_FDCWD, self.c_str(), held_->folder.get(), target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return fail_system(errno);
  }
  return {};
}

Result<void> ExclusiveFile::rename_replacing(std::string_view new_name) {
  if (held_->removed || !is_plain_entry_name(new_name)) return fail_system(EINVAL);
  if (auto named = held_->require_still_named(); !named) return named;
  const std::string target(new_name);
  if (::renameat(held_->folder.get(), held_->name.c_str(), held_->folder.get(), target.c_str()) != 0) {
    return fail_system(errno);
  }
  held_->name = target;
  return {};
}

const FileHandle& ExclusiveFile::handle() const { return held_->file; }

}  // namespace quillet::platform
