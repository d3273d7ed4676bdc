#pragma once

// The descriptor behind a FileHandle, for the Linux layer alone: the rest of the
// program holds files only as handles.

#include "platform/file_handle.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {

class NativeFile {
 public:
  // The handle takes the descriptor over and closes it in its turn.
  static FileHandle adopt(UniqueFd fd) { return FileHandle(fd.release()); }
  // The descriptor, which stays the handle's; -1 when it holds none.
  static int descriptor(const FileHandle& file) { return static_cast<int>(file.native_); }
};

}  // namespace quillet::platform
