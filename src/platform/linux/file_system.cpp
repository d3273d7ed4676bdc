/*
 * Looks up, creates, deletes and moves entries by path, and sorts system errors into the kinds
 * callers tell apart. A missing name is an ordinary outcome for the lookup and the deletion, not
 * an error.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/linux/system_error.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {
namespace {

// ENOTDIR means that something used as a folder in the path is not one, so nothing can exist
// there. Other errors passed in here, ENOENT included, become io.
std::unexpected<Error> fail_look(int errnum) {
  return fail(errnum == ENOTDIR ? ErrorKind::not_found : ErrorKind::io,
              std::error_code(errnum, std::generic_category()).message(), errnum);
}

}  // namespace

Result<std::optional<FileAttributeData>> read_file_attributes(const std::filesystem::path& path) {
  struct stat status {};
  // lstat looks at a link itself, so even a dangling link is reported as a reparse point.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::optional<FileAttributeData>();
    return fail_look(errno);
  }
  FileAttributeData data;
  if (S_ISLNK(status.st_mode)) {
    data.attributes = kFileAttributeReparsePoint;
  } else if (S_ISDIR(status.st_mode)) {
    data.attributes = kFileAttributeDirectory;
  } else if (S_ISREG(status.st_mode)) {
    data.attributes = kFileAttributeArchive;
    data.size = static_cast<std::uint64_t>(status.st_size);
  } else {
    // Pipes, sockets and devices: none is a file a caller may read as one.
    data.attributes = kFileAttributeDevice;
  }
  return std::optional<FileAttributeData>(data);
}

Result<void> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A folder that already exists leaves no error here, unlike in create_new_folder.
  if (error) return fail_look(error.value());
  return {};
}

Result<void> create_new_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) == 0) return {};
  const int errnum = errno;
  // A name already taken, by a folder or anything else, is busy, so a caller can tell it from
  // other failures.
  if (errnum == EEXIST) {
    return fail(ErrorKind::busy, std::error_code(errnum, std::generic_category()).message(), errnum);
  }
  return fail_look(errnum);
}

Result<void> delete_file(const std::filesystem::path& path) {
  // remove() unlinks the name itself, never a link's target.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return fail_look(errno);
  return {};
}

Result<void> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // RENAME_NOREPLACE makes the check for an existing target and the rename one atomic step.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return fail_system(errno);
  // Write-through: both folders' entries are on disk before the move counts as done.
  for (const std::filesystem::path& folder : {from.parent_path(), to.parent_path()}) {
    UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here is returned although the rename has already been made.
    if (!held.valid() || ::fsync(held.get()) != 0) return fail_system(errno);
  }
  return {};
}

}  // namespace quillet::platform
