#pragma once

// The plain file calls on a path: what it names, a folder made with the folders
// above it, a file deleted.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.h"

namespace quillet::platform {

// GetFileAttributes bits.
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeDevice = 0x40;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;

// WIN32_FILE_ATTRIBUTE_DATA's attributes and size.
struct FileAttributeData {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
};

// GetFileAttributesExW: what the path names, a link's own attributes
// (FILE_ATTRIBUTE_REPARSE_POINT) rather than its target's; nothing when no
// object has the name. A path through something that is not a folder fails
// with ErrorKind::not_found, as ERROR_PATH_NOT_FOUND; every failure carries the
// system's short description and its error number.
Result<std::optional<FileAttributeData>> read_file_attributes(const std::filesystem::path& path);

// SHCreateDirectoryExW: the folder and every missing folder above it; a folder
// that already exists is no failure.
Result<void> create_folders(const std::filesystem::path& folder);

// CreateDirectoryW with no security attributes: one new folder, whose parent
// must exist; a name already taken by anything fails with ErrorKind::busy.
Result<void> create_new_folder(const std::filesystem::path& folder);

// DeleteFileW of a file, or of the link at its name; a name that is already gone
// is no failure.
Result<void> delete_file(const std::filesystem::path& path);

// MoveFileExW with MOVEFILE_WRITE_THROUGH only: a file or a folder takes a new
// name on its volume; an existing destination is never replaced, nothing is
// copied across volumes, and the call returns once the move is on disk.
Result<void> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quillet::platform
