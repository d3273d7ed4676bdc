/*
 * Checks the arithmetic on container ranges and the rules for the padding between two parts,
 * including the largest offsets and gaps.
 */
#include "formats/container_range.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "formats/container_range_texts.h"
#include "support/result_text.h"

namespace quillet::formats {
namespace {

using test::error_of;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(ContainerRange, ChecksRangesAndGaps) {
  // The sum would wrap to 0 and seem to lie within the limit, so the overflow itself has to be
  // caught.
  EXPECT_EQ(error_of(checked_container_range(kMaxU64, 1, kMaxU64)), kContainerRangeText);
  EXPECT_EQ(checked_container_range(10, 5, 15), 15U);
  EXPECT_EQ(error_of(checked_container_range(10, 6, 15)), kContainerRangeText);

  // Zeros fill offsets 4 to 11 and a 1 stands at 12, the last byte. A gap of 7 zeros passes, but 8
  // is too long.
  const std::string file = std::string(4, 'x') + std::string(8, '\0') + "\x01";
  MemoryRangeSource source(file);
  EXPECT_EQ(error_of(check_alignment_gap(source, 4, 11)), "");
  EXPECT_EQ(error_of(check_alignment_gap(source, 13, 13)), "");
  EXPECT_EQ(error_of(check_alignment_gap(source, 4, 12)), kTrailingDataText);
  EXPECT_EQ(error_of(check_alignment_gap(source, 5, 4)), kTrailingDataText);
  EXPECT_EQ(error_of(check_alignment_gap(source, 10, 13)), kAlignmentDataText);
  EXPECT_EQ(error_of(read_container_range(source, 10, 4)), kContainerUnreadableText);
}

}  // namespace
}  // namespace quillet::formats
