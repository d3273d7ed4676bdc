#pragma once

// A file opened for reading that other readers may open too but that nobody can
// open for writing or removal while it is held (GENERIC_READ with FILE_SHARE_READ
// only), a link opened as itself rather than followed.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/cache_files.h"
#include "platform/file_handle.h"

namespace quillet::platform {

class SharedReadFile {
 public:
  // Fails when the object cannot be opened, or when a holder that shares no
  // reading (an exclusive cache file) has it.
  static Result<SharedReadFile> open(const std::filesystem::path& path);

  SharedReadFile(SharedReadFile&&) noexcept;
  SharedReadFile& operator=(SharedReadFile&&) noexcept;
  ~SharedReadFile();

  // What the handle shows: its kind and its number of names.
  Result<FileFacts> facts() const;
  // The bytes from the start of the file, at most `limit` of them.
  Result<std::string> read_from_start(std::size_t limit) const;
  // Moves the handle's position back to the start.
  Result<void> rewind() const;
  // The open file, for checks that must read the very file that is held.
  const FileHandle& handle() const;

 private:
  struct Held;
  explicit SharedReadFile(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace quillet::platform
