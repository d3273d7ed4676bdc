/*
 * Serves exact byte ranges from an archive in memory or in a file. Both sources put a request
 * through the same bounds test first; the file source then seeks and reads until the range is
 * full.
 */
#include "formats/range_source.h"

#include <span>

namespace quillet::formats {

namespace {

bool range_fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length, std::uint64_t maximum) {
  // Subtracting after the offset test avoids a wrapping offset + length: with size 100, offset 90
  // and length 20, only 10 bytes remain, so the range is refused.
  return length >= 1 && length <= maximum && offset <= size && size - offset >= length;
}

}  // namespace

RangeResult<std::string> MemoryRangeSource::read(std::uint64_t offset, std::uint64_t length, std::uint64_t maximum) {
  if (!range_fits(archive_.size(), offset, length, maximum)) return std::unexpected(RangeRefusal::outside);
  return std::string(archive_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
}

RangeResult<FileRangeSource> FileRangeSource::open(ByteSource& file) {
  const auto size = file.seek_to_end();
  if (!size) return std::unexpected(RangeRefusal::size_unknown);
  return FileRangeSource(file, *size);
}

RangeResult<std::string> FileRangeSource::read(std::uint64_t offset, std::uint64_t length, std::uint64_t maximum) {
  if (!range_fits(size_, offset, length, maximum)) return std::unexpected(RangeRefusal::outside);
  if (!file_->seek(offset)) return std::unexpected(RangeRefusal::seek_failed);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // One read may return fewer bytes than asked, so the next continues where it stopped.
    const auto got = file_->read(std::span<char>(bytes).subspan(filled));
    if (!got || *got == 0) return std::unexpected(RangeRefusal::truncated);
    filled += *got;
  }
  return bytes;
}

}  // namespace quillet::formats
