/*
 * Serves bytes in memory through a movable position; a seek past the end succeeds, and the next
 * read answers zero bytes.
 */
#include "formats/byte_source.h"

#include <algorithm>

namespace quillet::formats {

Result<std::uint64_t> MemoryByteSource::seek_to_end() {
  position_ = bytes_.size();
  return position_;
}

Result<void> MemoryByteSource::seek(std::uint64_t offset) {
  position_ = offset;
  return {};
}

Result<std::size_t> MemoryByteSource::read(std::span<char> out) {
  // Also keeps the subtraction below from wrapping.
  if (position_ >= bytes_.size()) return std::size_t{0};
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - position_));
  std::copy_n(bytes_.data() + position_, count, out.data());
  position_ += count;
  return count;
}

}  // namespace quillet::formats
