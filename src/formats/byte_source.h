#pragma once

// The one shape of an open archive that the cabinet, ZIP and 7z package readers
// read through: a position that moves with every read and seek. The download
// library, the package cache and the tests hand their files to every reader in
// this shape, so one held file serves them all.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace quillet::formats {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size, as the position the move to the end reports.
  virtual Result<std::uint64_t> seek_to_end() = 0;
  virtual Result<void> seek(std::uint64_t offset) = 0;
  // Where the system says the next read starts; a reader that must be sure of
  // where it reads asks after its seek.
  virtual Result<std::uint64_t> position() = 0;
  // Up to `out.size()` bytes from the position; fewer only at the end.
  virtual Result<std::size_t> read(std::span<char> out) = 0;
};

// Bytes held in memory; they must outlive the source.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::uint64_t> seek_to_end() override;
  Result<void> seek(std::uint64_t offset) override;
  Result<std::uint64_t> position() override { return position_; }
  Result<std::size_t> read(std::span<char> out) override;

 private:
  std::string_view bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace quillet::formats
