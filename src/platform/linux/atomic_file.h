#pragma once

// The one way files are written on this platform: every byte through write_all,
// and every whole file through the atomic writer, which writes a fresh temporary
// file beside the target and renames it into place.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/uuid.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {

// Writes every byte, going on after short and interrupted writes.
Result<void> write_all(int fd, std::string_view bytes);

// The temporary file's suffix; its name is a fresh version-4 UUID in lower-case
// hyphenated form followed by this.
inline constexpr std::string_view kTemporaryFileSuffix = ".tmp";

// Whether `name` is a temporary name the atomic writer makes.
bool is_temporary_file_name(std::string_view name);

struct AtomicWrite {
  // The target's folder, held open, so that every step names its file through it.
  int folder = -1;
  std::string_view name;
  // Fills the new file through its descriptor.
  std::function<Result<void>(int fd)> fill;
  mode_t mode = 0600;
  // Makes the new file and the rename durable before the call returns.
  bool flush = false;
  // False publishes the file only when no file has the name yet.
  bool replace = true;
  base::UuidSource* uuids = nullptr;
};

struct AtomicWriteOutcome {
  // False when the write was not to replace and a file of the name was already there.
  bool published = true;
  // The rename is the commit: once it is done the target holds the new bytes. A
  // flush of the folder's entries that fails after it is reported here, since
  // until they reach the disk a power cut could bring the old file back.
  std::optional<Error> folder_not_flushed;
};

// On a failure the target is unchanged and the temporary file removed.
Result<AtomicWriteOutcome> write_file_atomically(const AtomicWrite& write);

}  // namespace quillet::platform
