/*
 * Reads exact byte ranges of a container and refuses ranges that do not fit. The gap check sends
 * its read through read_container_range, so a short read there carries that function's io refusal.
 */
#include "formats/container_range.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "formats/container_range_texts.h"

namespace quillet::formats {

Result<std::string> read_container_range(RangeSource& file, std::uint64_t offset, std::uint64_t length) {
  auto bytes = file.read(offset, length, length);
  if (!bytes || bytes->size() != length) return fail(ErrorKind::io, kContainerUnreadableText);
  return std::move(*bytes);
}

Result<std::uint64_t> checked_container_range(std::uint64_t start, std::uint64_t length, std::uint64_t limit) {
  // Subtracting before adding keeps the sum from wrapping past 64 bits. With start 10 and limit
  // 100, length 90 returns 100, while 91 is refused.
  if (length > std::numeric_limits<std::uint64_t>::max() - start || start + length > limit)
    return fail(kContainerRangeText);
  return start + length;
}

Result<void> check_alignment_gap(RangeSource& file, std::uint64_t from, std::uint64_t to) {
  if (to < from || to - from >= kMaxAlignmentGapBytes) return fail(kTrailingDataText);
  // Byte sources refuse empty reads, and an empty gap has nothing to check.
  if (to == from) return {};
  auto gap = read_container_range(file, from, to - from);
  if (!gap) return fail(gap.error());
  if (std::ranges::any_of(*gap, [](char byte) { return byte != 0; })) return fail(kAlignmentDataText);
  return {};
}

}  // namespace quillet::formats
