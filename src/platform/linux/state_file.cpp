#include "platform/state_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "platform/cache_directory.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/system_error.h"
#include "platform/linux/test_seams.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {
namespace {

constexpr std::string_view kNotAcceptedText = "The data file is not accepted.";
constexpr std::string_view kLinkedText = "Linked data files are not accepted.";
constexpr std::string_view kExceedsLimitText = "The data file exceeds its size limit.";
constexpr std::string_view kNotPlainNameText = "A state file name must be a single plain name, without folders.";
constexpr std::uint64_t kReadGrowth = 64 * 1024;

// The records are the user's own; no other account reads them.
constexpr mode_t kStateFileMode = 0600;

// The refusals that the look at the path decides on its own, before anything is opened.
Result<void> refuse_unacceptable(const struct stat& seen, std::uint64_t bound) {
  const bool too_large = static_cast<std::uint64_t>(seen.st_size) > bound;
  // A symbolic link is the name surrogate: it would redirect the engine elsewhere.
  if (S_ISLNK(seen.st_mode)) {
    return fail(std::string(kNotAcceptedText));
  }
  // A second name is the nearest Linux kin of a reparse point that redirects
  // nowhere: the bytes stay where they are but can be changed from outside the
  // data folder. It is refused with the same texts and in the same order.
  if (S_ISREG(seen.st_mode) && seen.st_nlink > 1) {
    return fail(std::string(too_large ? kNotAcceptedText : kLinkedText));
  }
  // Directories, FIFOs, sockets and devices: opening some of them could block.
  if (!S_ISREG(seen.st_mode) || too_large) {
    return fail(std::string(kNotAcceptedText));
  }
  return {};
}

Result<std::string> read_looked_at(const std::filesystem::path& path, std::uint64_t bound, const struct stat& seen,
                                   const std::function<void()>& after_look) {
  if (auto acceptable = refuse_unacceptable(seen, bound); !acceptable) {
    return std::unexpected(acceptable.error());
  }
  if (after_look) {
    after_look();
  }
  // Should a FIFO have been put in the file's place since the look, the open must
  // not wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    return fail_system(errno);
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) {
    return fail_system(errno);
  }
  // The name may point at another file since the look; only the one looked at is read.
  if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      (opened.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
    return fail(std::string(kNotAcceptedText));
  }
  // Reading one byte beyond the bound tells a file that grew since the look from
  // one that fits exactly. The buffer starts at the size looked at and grows only
  // while the file does: a generous bound must not be allocated up front, and at
  // the 64-bit maximum bound + 1 would wrap to an empty buffer.
  const std::uint64_t limit = bound == std::numeric_limits<std::uint64_t>::max() ? bound : bound + 1;
  std::string bytes(static_cast<std::size_t>(seen.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= limit) {
        break;
      }
      const std::uint64_t growth = std::max<std::uint64_t>(bytes.size(), kReadGrowth);
      bytes.resize(bytes.size() + std::min<std::uint64_t>(growth, limit - bytes.size()));
    }
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_system(errno);
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled > bound) {
    return fail(std::string(kExceedsLimitText));
  }
  bytes.resize(filled);
  return bytes;
}

Result<std::string> look_and_read(const std::filesystem::path& path, std::uint64_t bound,
                                  const std::function<void()>& after_look) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    return fail_system(errno);
  }
  return read_looked_at(path, bound, seen, after_look);
}

bool is_plain_name(std::string_view name) {
  constexpr std::string_view kSeparatorOrNul("/\0", 2);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparatorOrNul) == std::string_view::npos;
}

}  // namespace

Result<std::string> read_state_file(const std::filesystem::path& path, std::uint64_t bound) {
  return look_and_read(path, bound, {});
}

Result<std::optional<std::string>> read_state_file_if_present(const std::filesystem::path& path, std::uint64_t bound,
                                                              std::string_view look_failure_prefix) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return fail_system(errno, look_failure_prefix);
  }
  return read_looked_at(path, bound, seen, {});
}

Result<bool> state_file_present(const std::filesystem::path& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    return fail_system(errno);
  }
  return true;
}

Result<StateFileWritten> write_state_file(const std::filesystem::path& folder, std::string_view file_name,
                                          std::string_view bytes, bool flush, base::UuidSource& uuids) {
  if (!is_plain_name(file_name)) {
    return fail(std::string(kNotPlainNameText));
  }
  if (auto checked = check_cache_path_components(folder); !checked) {
    return std::unexpected(checked.error());
  }
  // Every later step names its file through this descriptor, so a folder renamed
  // or replaced after the check cannot redirect the write.
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory.valid()) {
    return fail_system(errno);
  }
  auto written = write_file_atomically(AtomicWrite{.folder = directory.get(),
                                                   .name = file_name,
                                                   .fill = [&](int fd) { return write_all(fd, bytes); },
                                                   .mode = kStateFileMode,
                                                   .flush = flush,
                                                   .replace = true,
                                                   .uuids = &uuids});
  if (!written) {
    return std::unexpected(written.error());
  }
  StateFileWritten committed;
  if (written->folder_not_flushed) {
    committed.folder_not_flushed = with_context(kSavedNotFlushedPrefix, *written->folder_not_flushed);
  }
  return committed;
}

Result<void> durable_outcome(const Result<StateFileWritten>& written) {
  if (!written) {
    return std::unexpected(written.error());
  }
  if (written->folder_not_flushed) {
    return std::unexpected(*written->folder_not_flushed);
  }
  return {};
}

namespace test_seam {

Result<std::string> read_state_file_changed_after_look(const std::filesystem::path& path, std::uint64_t bound,
                                                       const std::function<void()>& after_look) {
  return look_and_read(path, bound, after_look);
}

}  // namespace test_seam

}  // namespace quillet::platform
