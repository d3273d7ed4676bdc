#include "platform/instance_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/atomic_file.h"
#include "platform/linux/system_error.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {
namespace {

constexpr char kLockFileName[] = "instance.lock";
constexpr mode_t kLockFileMode = 0600;

constexpr std::string_view kCannotOpenText =
    "Quillet Driver is already open or its local state cannot be locked. Close the other window and try again.";
constexpr std::string_view kNotRegularText = "The application lock is not a regular file.";
constexpr std::string_view kReparsePointText = "The application lock cannot be a reparse point.";
constexpr std::string_view kAlreadyOpenText = "Quillet Driver is already open. Use the existing window.";

// A symbolic link is the name surrogate that would point the lock elsewhere; it is
// recognised before the open, which refuses to follow it anyway.
Result<void> refuse_linked_lock_file(int folder) {
  struct stat seen {};
  if (::fstatat(folder, kLockFileName, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};  // created by the open
    return fail_system(errno);
  }
  if (S_ISLNK(seen.st_mode)) return fail(std::string(kNotRegularText));
  return {};
}

// The names in the folder, read through a descriptor of its own so that the held
// one keeps its position and stays open.
std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.valid()) return names;
  DIR* listing = ::fdopendir(own.get());
  if (listing == nullptr) return names;
  // The listing now owns the descriptor and closes it with itself.
  (void)own.release();
  while (const dirent* entry = ::readdir(listing)) {
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace

struct InstanceLock::Held {
  // The application-data folder, held so that the folder the lock was taken in
  // is the one later cleaned.
  UniqueFd folder;
  UniqueFd file;
};

InstanceLock::InstanceLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& app_data_dir) {
  UniqueFd folder(::open(app_data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    // A missing folder fails as the lock file's own open would.
    if (errno == ENOENT) return fail(ErrorKind::not_found, kCannotOpenText);
    return fail_system(errno);
  }
  if (auto linked = refuse_linked_lock_file(folder.get()); !linked) return std::unexpected(linked.error());

  // Never truncated: the file carries nothing, but a holder's file must not change under it.
  UniqueFd file(::openat(folder.get(), kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
  if (!file.valid()) return fail(ErrorKind::io, kCannotOpenText, errno);
  // The share-mode refusal: another opener in this or any other process holds the
  // whole-file lock on its own open file description.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return fail(ErrorKind::busy, kCannotOpenText);

  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return fail_system(errno);
  if (!S_ISREG(opened.st_mode)) return fail(std::string(kNotRegularText));
  // A second name for the file is the Linux form of a planted reparse point.
  if (opened.st_nlink != 1) return fail(std::string(kReparsePointText));

  // The byte-range lock over the whole file, on the open file description, so it
  // belongs to this engine and not to the process as a classic record lock would.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the largest possible offset
  if (::fcntl(file.get(), F_OFD_SETLK, &range) != 0) return fail(ErrorKind::busy, kAlreadyOpenText);

  return InstanceLock(std::make_unique<Held>(Held{.folder = std::move(folder), .file = std::move(file)}));
}

void InstanceLock::remove_stale_temporary_files() const {
  const int folder = held_->folder.get();
  for (const std::string& name : names_in(folder)) {
    if (!is_temporary_file_name(name)) continue;
    struct stat seen {};
    // Only what the writer makes, a plain file, is taken for its leftover; a link
    // of that name is neither followed nor removed.
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
    ::unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace quillet::platform
