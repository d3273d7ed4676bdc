#include "platform/linux/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/linux/system_error.h"
#include "platform/linux/test_seams.h"

namespace quillet::platform {
namespace {

constexpr std::size_t kUuidChars = 36;

std::atomic<int> injected_folder_flush_error{0};

test_seam::WriteHookFunction& write_hook() {
  static test_seam::WriteHookFunction hook;
  return hook;
}

// Deletes the temporary file on every path that does not rename it into place.
class TemporaryFile {
 public:
  TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // The outcome is ignored: the failure that brought us here is the one to report.
  ~TemporaryFile() {
    if (!name_.empty()) {
      ::unlinkat(folder_, name_.c_str(), 0);
    }
  }

  void keep() { name_.clear(); }

 private:
  int folder_;
  std::string name_;
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int flush_folder(int folder) {
  if (const int injected = injected_folder_flush_error.load(); injected != 0) {
    return injected;
  }
  return ::fsync(folder) == 0 ? 0 : errno;
}

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (!bytes.empty()) {
    std::size_t chunk = bytes.size();
    if (write_hook()) {
      if (const std::size_t cap = write_hook()(written); cap != 0 && cap < chunk) chunk = cap;
    }
    const ssize_t wrote = ::write(fd, bytes.data(), chunk);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_system(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    written += static_cast<std::size_t>(wrote);
  }
  return {};
}

bool is_temporary_file_name(std::string_view name) {
  if (name.size() != kUuidChars + kTemporaryFileSuffix.size() || !name.ends_with(kTemporaryFileSuffix)) {
    return false;
  }
  for (std::size_t at = 0; at < kUuidChars; ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash ? name[at] != '-' : !is_lower_hex(name[at])) {
      return false;
    }
  }
  // The version digit and the RFC 4122 variant.
  constexpr std::string_view kVariantDigits = "89ab";
  return name[14] == '4' && kVariantDigits.find(name[19]) != std::string_view::npos;
}

Result<AtomicWriteOutcome> write_file_atomically(const AtomicWrite& write) {
  base::UuidSource& uuids = write.uuids != nullptr ? *write.uuids : base::system_uuid_source();
  auto uuid = uuids.next_v4();
  if (!uuid) {
    return std::unexpected(uuid.error());
  }
  const std::string temporary_name = *uuid + std::string(kTemporaryFileSuffix);
  UniqueFd file(
      ::openat(write.folder, temporary_name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, write.mode));
  if (!file.valid()) {
    // Nothing of ours to delete: an existing file of that name belongs to someone else.
    return fail_system(errno);
  }
  TemporaryFile temporary(write.folder, temporary_name);
  // The creation mode passes through the process's umask; the file gets exactly its own.
  if (::fchmod(file.get(), write.mode) != 0) {
    return fail_system(errno);
  }
  if (auto filled = write.fill(file.get()); !filled) {
    return std::unexpected(filled.error());
  }
  if (write.flush && ::fsync(file.get()) != 0) {
    return fail_system(errno);
  }
  if (auto closed = file.close(); !closed) {
    return std::unexpected(closed.error());
  }
  const std::string target(write.name);
  AtomicWriteOutcome outcome;
  if (write.replace) {
    if (::renameat(write.folder, temporary_name.c_str(), write.folder, target.c_str()) != 0) {
      return fail_system(errno);
    }
    temporary.keep();
  } else if (::renameat2(write.folder, temporary_name.c_str(), write.folder, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST) {
      return fail_system(errno);
    }
    outcome.published = false;
    return outcome;
  } else {
    temporary.keep();
  }
  // The rename lives in the folder's entries; until they reach the disk a power
  // cut can bring the old file back.
  if (write.flush) {
    if (const int failed = flush_folder(write.folder); failed != 0) {
      outcome.folder_not_flushed = fail_system(failed).error();
    }
  }
  return outcome;
}

namespace test_seam {

void fail_folder_flush_with(int errnum) { injected_folder_flush_error.store(errnum); }

void set_write_hook(WriteHookFunction hook) { write_hook() = std::move(hook); }

}  // namespace test_seam

}  // namespace quillet::platform
