#pragma once

// An open file, owned by scope: the file closes when its owner goes. Everything
// done with it goes through the platform's functions that take it, so only the
// system's own layer knows what the system calls it (a descriptor on Linux, a
// HANDLE on Windows).

#include <cstdint>

namespace quillet::platform {

class FileHandle {
 public:
  // Holds no file.
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();

  // Whether a file is held.
  bool valid() const;

 private:
  // The system's layer makes handles from what the system gave it and reads that back out.
  friend class NativeFile;
  // Wide enough for a descriptor and for a HANDLE alike.
  using Native = std::intptr_t;
  static constexpr Native kNoFile = -1;
  explicit FileHandle(Native native) : native_(native) {}
  Native native_ = kNoFile;
};

}  // namespace quillet::platform
