#pragma once

// A fixture file opened for reading as the platform's handle, for tests that hand
// an open file to the code under test.

#include <fcntl.h>

#include <filesystem>

#include "platform/file_handle.h"
#include "platform/linux/native_file.h"
#include "platform/linux/unique_fd.h"

namespace quillet::test {

// Holds no file when the path cannot be opened.
inline platform::FileHandle open_for_reading(const std::filesystem::path& path) {
  return platform::NativeFile::adopt(platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

}  // namespace quillet::test
