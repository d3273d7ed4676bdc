#include "platform/file_reads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/system_error.h"

namespace quillet::platform {

Result<std::uint64_t> file_length(int fd) {
  struct stat seen {};
  if (::fstat(fd, &seen) != 0) return fail_system(errno);
  return static_cast<std::uint64_t>(seen.st_size);
}

Result<std::size_t> read_some(int fd, std::span<std::byte> into) {
  for (;;) {
    const ssize_t count = ::read(fd, into.data(), into.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail_system(errno);
  }
}

Result<void> seek_to_start(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail_system(errno);
  return {};
}

}  // namespace quillet::platform
