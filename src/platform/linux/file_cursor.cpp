/*
 * Works on the file offset kept in the kernel's open file description, which reads and moves
 * share, so a read begins where the last read or move on the handle left it. The set calls check
 * 64-bit values before they narrow them to the signed off_t, and system errors come back through
 * fail_system.
 */
#include "platform/file_cursor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/linux/native_file.h"
#include "platform/linux/system_error.h"

namespace quillet::platform {

Result<std::uint64_t> file_position(const FileHandle& file) {
  const int descriptor = NativeFile::descriptor(file);
  const off_t at = ::lseek(descriptor, 0, SEEK_CUR);
  if (at < 0) return fail_system(errno);
  return static_cast<std::uint64_t>(at);
}

Result<void> set_file_position(const FileHandle& file, std::uint64_t offset) {
  const int descriptor = NativeFile::descriptor(file);
  // An offset above off_t's maximum would turn negative in the cast below, so it is refused before
  // the position moves.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail_system(EINVAL);
  if (::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) return fail_system(errno);
  return {};
}

Result<std::uint64_t> set_file_position_to_end(const FileHandle& file) {
  const int descriptor = NativeFile::descriptor(file);
  const off_t end = ::lseek(descriptor, 0, SEEK_END);
  if (end < 0) return fail_system(errno);
  return static_cast<std::uint64_t>(end);
}

Result<std::size_t> read_at_position(const FileHandle& file, std::span<char> out) {
  const int descriptor = NativeFile::descriptor(file);
  // A signal that interrupts the read before any byte arrives only causes another try. A result of
  // 0 means the end of the file or an empty span.
  for (;;) {
    const ssize_t got = ::read(descriptor, out.data(), out.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail_system(errno);
  }
}

Result<void> set_file_length(const FileHandle& file, std::uint64_t length) {
  const int descriptor = NativeFile::descriptor(file);
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail_system(EINVAL);
  if (::ftruncate(descriptor, static_cast<off_t>(length)) != 0) return fail_system(errno);
  return {};
}

Result<void> lock_whole_file(const FileHandle& file) {
  const int descriptor = NativeFile::descriptor(file);
  // An open-file-description lock belongs to this handle, as Windows' byte-range
  // locks do, rather than to the process.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  // Length 0 reaches to the end of the file, however far it grows.
  whole.l_len = 0;
  // F_OFD_SETLK does not wait: a conflicting lock elsewhere makes it fail at once.
  if (::fcntl(descriptor, F_OFD_SETLK, &whole) != 0) return fail_system(errno);
  return {};
}

}  // namespace quillet::platform
