#include "engine/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/system_error.h"

namespace quillet::engine {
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
Result<void> refuse_linked_lock_file(const std::filesystem::path& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) return {};  // created by the open
    return platform::fail_system(errno);
  }
  if (S_ISLNK(seen.st_mode)) return fail(std::string(kNotRegularText));
  return {};
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& app_data_dir) {
  const std::filesystem::path path = app_data_dir / kLockFileName;
  if (auto linked = refuse_linked_lock_file(path); !linked) return std::unexpected(linked.error());

  // Never truncated: the file carries nothing, but a holder's file must not change under it.
  platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
  if (!file.valid()) return fail(std::string(kCannotOpenText));
  // The share-mode refusal: another opener in this or any other process holds the
  // whole-file lock on its own open file description.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return fail(std::string(kCannotOpenText));

  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return platform::fail_system(errno);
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
  if (::fcntl(file.get(), F_OFD_SETLK, &range) != 0) return fail(std::string(kAlreadyOpenText));

  return InstanceLock(std::move(file));
}

}  // namespace quillet::engine
