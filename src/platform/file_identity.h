#pragma once

// The identity of an open file as GetFileInformationByHandle reports it, read
// on Linux from statx on the descriptor.

#include <cstdint>

#include "base/result.h"
#include "platform/file_handle.h"

namespace quillet::platform {

struct FileIdentity {
  // The volume's serial number: the file system's device number.
  std::uint32_t volume = 0;
  // The file's index on that volume: its inode number.
  std::uint64_t index = 0;
  // The creation time as a FILETIME (100-nanosecond units since 1601): the birth time.
  std::uint64_t created = 0;
  std::uint32_t link_count = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file replaced under the same name has another identity: another inode, or,
// where the inode number was reused, another birth time. A file system that
// does not report birth times is refused, since its identity could not tell a
// reused inode from the original file.
Result<FileIdentity> read_file_identity(const FileHandle& file);

}  // namespace quillet::platform
