/*
 * Reads a file through its handle from the current offset, either one piece at a time or gathered
 * up to a limit. Reads move that offset, so a second pass over the same handle needs seek_to_start
 * first.
 */
#include "platform/file_reads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/native_file.h"
#include "platform/linux/system_error.h"

namespace quillet::platform {

Result<std::uint64_t> file_length(const FileHandle& file) {
  const int fd = NativeFile::descriptor(file);
  struct stat seen {};
  if (::fstat(fd, &seen) != 0) return fail_system(errno);
  return static_cast<std::uint64_t>(seen.st_size);
}

Result<std::size_t> read_some(const FileHandle& file, std::span<std::byte> into) {
  const int fd = NativeFile::descriptor(file);
  for (;;) {
    const ssize_t count = ::read(fd, into.data(), into.size());
    // May be fewer bytes than asked for; 0 means the end of the file or an empty span.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail_system(errno);
  }
}

Result<std::string> read_up_to(const FileHandle& file, std::size_t limit) {
  const int fd = NativeFile::descriptor(file);
  // The first size of the buffer; it doubles while bytes keep coming, up to the limit.
  constexpr std::size_t kFirstBufferBytes = 65'536;
  std::string bytes;
  std::size_t done = 0;
  while (done < limit) {
    if (done == bytes.size()) {
      // With a limit of 100,000 the buffer is first 65,536 bytes, then 100,000 rather than
      // 131,072, so no read can pass the limit.
      bytes.resize(std::min(limit, std::max(kFirstBufferBytes, bytes.size() * 2)));
    }
    const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail_system(errno);
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  // Cuts off the part of the buffer that no read filled.
  bytes.resize(done);
  return bytes;
}

Result<void> seek_to_start(const FileHandle& file) {
  const int fd = NativeFile::descriptor(file);
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail_system(errno);
  return {};
}

}  // namespace quillet::platform
