#pragma once

// The position of a file held open elsewhere (an exclusive cache file or a
// shared read file, through its handle), and reads from that position.
// Readers of a held file go through these rather than open its path again.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/file_handle.h"

namespace quillet::platform {

Result<std::uint64_t> file_position(const FileHandle& file);
Result<void> set_file_position(const FileHandle& file, std::uint64_t offset);
// Moves to the end and answers the file's length.
Result<std::uint64_t> set_file_position_to_end(const FileHandle& file);
// Up to `out.size()` bytes; fewer only at the end of the file.
Result<std::size_t> read_at_position(const FileHandle& file, std::span<char> out);

// Cuts or extends the file to `length` bytes (SetFileInformationByHandle with
// FileEndOfFileInfo); the position does not move.
Result<void> set_file_length(const FileHandle& file, std::uint64_t length);

// Locks the whole file for this handle alone, refusing at once when another
// handle holds a lock on it (LockFileEx, exclusive, failing immediately).
Result<void> lock_whole_file(const FileHandle& file);

}  // namespace quillet::platform
