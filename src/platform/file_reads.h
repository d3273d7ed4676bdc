#pragma once

// Reads through the handle of a file that a check has already opened and
// proven, so that what is read is the very file that was checked.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/file_handle.h"

namespace quillet::platform {

// The file's length as its handle reports it.
Result<std::uint64_t> file_length(const FileHandle& file);

// The next bytes from the handle's position, at most into.size() of them; 0 at
// the end of the file. An interrupted read is tried again.
Result<std::size_t> read_some(const FileHandle& file, std::span<std::byte> into);

// At most `limit` bytes from the handle's position to the end of the file. The buffer grows with
// the bytes that come, so reading a small file costs little whatever its limit.
Result<std::string> read_up_to(const FileHandle& file, std::size_t limit);

// Moves the handle's position to the start of the file.
Result<void> seek_to_start(const FileHandle& file);

}  // namespace quillet::platform
