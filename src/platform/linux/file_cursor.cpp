#include "platform/file_cursor.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/linux/system_error.h"

namespace quillet::platform {

Result<std::uint64_t> file_position(int descriptor) {
  const off_t at = ::lseek(descriptor, 0, SEEK_CUR);
  if (at < 0) return fail_system(errno);
  return static_cast<std::uint64_t>(at);
}

Result<void> set_file_position(int descriptor, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail_system(EINVAL);
  if (::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) return fail_system(errno);
  return {};
}

Result<std::uint64_t> set_file_position_to_end(int descriptor) {
  const off_t end = ::lseek(descriptor, 0, SEEK_END);
  if (end < 0) return fail_system(errno);
  return static_cast<std::uint64_t>(end);
}

Result<std::size_t> read_at_position(int descriptor, std::span<char> out) {
  for (;;) {
    const ssize_t got = ::read(descriptor, out.data(), out.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail_system(errno);
  }
}

}  // namespace quillet::platform
