#pragma once

// Exact reads of a range of an open archive, for the readers that jump to the
// offsets an archive declares (ZIP, 7z and the PE image around it). A read
// returns exactly the bytes asked for or a refusal; each reader turns a refusal
// into its own sentence, so the layer carries no words of its own.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "formats/byte_source.h"

namespace quillet::formats {

enum class RangeRefusal {
  // Empty, larger than the caller's maximum, or not inside the archive.
  outside,
  // The file would not tell its size.
  size_unknown,
  // The file would not move to the range's start.
  seek_failed,
  // The file ended before the range did.
  truncated,
};

template <class T>
using RangeResult = std::expected<T, RangeRefusal>;

// Random access to one archive. A read returns exactly `length` bytes or fails;
// `maximum` is the largest read the caller's step may make.
class RangeSource {
 public:
  virtual ~RangeSource() = default;
  virtual std::uint64_t size() const = 0;
  [[nodiscard]] virtual RangeResult<std::string> read(std::uint64_t offset, std::uint64_t length,
                                                      std::uint64_t maximum) = 0;
};

// An archive held in memory; the bytes must outlive the source.
class MemoryRangeSource final : public RangeSource {
 public:
  explicit MemoryRangeSource(std::string_view archive) : archive_(archive) {}
  std::uint64_t size() const override { return archive_.size(); }
  [[nodiscard]] RangeResult<std::string> read(std::uint64_t offset, std::uint64_t length,
                                              std::uint64_t maximum) override;

 private:
  std::string_view archive_;
};

// An archive file; the file must outlive the source.
class FileRangeSource final : public RangeSource {
 public:
  // Takes the archive's size from the file.
  [[nodiscard]] static RangeResult<FileRangeSource> open(ByteSource& file);
  std::uint64_t size() const override { return size_; }
  [[nodiscard]] RangeResult<std::string> read(std::uint64_t offset, std::uint64_t length,
                                              std::uint64_t maximum) override;

 private:
  FileRangeSource(ByteSource& file, std::uint64_t size) : file_(&file), size_(size) {}
  ByteSource* file_;
  std::uint64_t size_;
};

}  // namespace quillet::formats
