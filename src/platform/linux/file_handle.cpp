/*
 * Gives a native descriptor a single owner: a move leaves kNoFile in the source, and destruction
 * closes what is still valid.
 */
#include "platform/file_handle.h"

#include <unistd.h>

#include <utility>

namespace quillet::platform {

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kNoFile)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // This temporary closes the descriptor held until now.
    FileHandle old(std::exchange(native_, std::exchange(other.native_, kNoFile)));
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (valid()) ::close(static_cast<int>(native_));
}

bool FileHandle::valid() const { return native_ >= 0; }

}  // namespace quillet::platform
