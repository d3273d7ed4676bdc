#include "platform/shared_read_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/native_file.h"
#include "platform/linux/object_kind.h"
#include "platform/linux/system_error.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {

struct SharedReadFile::Held {
  FileHandle file{};

  int fd() const { return NativeFile::descriptor(file); }
};

Result<SharedReadFile> SharedReadFile::open(const std::filesystem::path& path) {
  // Non-blocking, so that a pipe or device under the name cannot stall the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() && errno == ELOOP) {
    // The name is a link: Windows opens the link itself, for its kind to be read and refused.
    UniqueFd link(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link.valid()) {
      return fail_system(errno);
    }
    return SharedReadFile(std::make_unique<Held>(Held{NativeFile::adopt(std::move(link))}));
  }
  if (!fd.valid()) {
    return fail_system(errno);
  }
  // Exclusive cache files hold an exclusive lock; a shared one admits readers only.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    return fail_system(errno);
  }
  return SharedReadFile(std::make_unique<Held>(Held{NativeFile::adopt(std::move(fd))}));
}

SharedReadFile::SharedReadFile(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SharedReadFile::SharedReadFile(SharedReadFile&&) noexcept = default;
SharedReadFile& SharedReadFile::operator=(SharedReadFile&&) noexcept = default;
SharedReadFile::~SharedReadFile() = default;

Result<FileFacts> SharedReadFile::facts() const {
  struct stat seen {};
  if (::fstat(held_->fd(), &seen) != 0) {
    return fail_system(errno);
  }
  return FileFacts{object_kind_of(seen.st_mode), static_cast<std::uint64_t>(seen.st_nlink),
                   static_cast<std::uint64_t>(seen.st_size)};
}

Result<std::string> SharedReadFile::read_from_start(std::size_t limit) const {
  // The buffer doubles while bytes keep coming, so a small file costs little whatever its limit.
  constexpr std::size_t kFirstBufferBytes = 65'536;
  std::string bytes;
  std::size_t done = 0;
  while (done < limit) {
    if (done == bytes.size()) {
      bytes.resize(std::min(limit, std::max(kFirstBufferBytes, bytes.size() * 2)));
    }
    const ssize_t count = ::pread(held_->fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_system(errno);
    }
    if (count == 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  bytes.resize(done);
  return bytes;
}

Result<void> SharedReadFile::rewind() const {
  if (::lseek(held_->fd(), 0, SEEK_SET) != 0) {
    return fail_system(errno);
  }
  return {};
}

const FileHandle& SharedReadFile::handle() const { return held_->file; }

}  // namespace quillet::platform
