/*
 * Checks bounded little-endian reads over one eight-byte buffer: directly, through slices and
 * through fixed-size records. A read gives a value only when all its bytes lie inside the view,
 * and otherwise gives nothing, so the result has to be tested before it is used. Offsets near the
 * largest size_t are tried at all three levels.
 */
#include "base/byte_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quillet::base {
namespace {

// Eight bytes whose values show the byte order of every width.
constexpr std::string_view kBytes{"\x01\x02\x03\x04\x05\x06\x07\x88", 8};
// Serves for offsets whose end overflows: kFar - 7 plus eight bytes is 0 in size_t arithmetic, so
// a bound written as at + 8 <= size would let that read through.
constexpr std::size_t kFar = std::numeric_limits<std::size_t>::max();

struct WidthCase {
  std::size_t at;
  // One 64-bit type holds the expected value of each width, because optionals of different integer
  // types compare by value and an empty one equals only another empty one.
  std::optional<std::uint64_t> u8, u16, u32, u64;
};

TEST(ByteView, ReadsEachWidthLittleEndianAndRefusesAReadThatCrossesTheEnd) {
  const WidthCase cases[] = {
      {0, 0x01, 0x0201, 0x04030201, 0x8807060504030201},
      {4, 0x05, 0x0605, 0x88070605, std::nullopt},
      {6, 0x07, 0x8807, std::nullopt, std::nullopt},
      {7, 0x88, std::nullopt, std::nullopt, std::nullopt},
      {8, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      // An offset near the top of the address space must not wrap back inside the view.
      {kFar, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {kFar - 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {kFar - 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  const ByteView view(kBytes);
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(view.u8(c.at), c.u8);
    EXPECT_EQ(view.u16(c.at), c.u16);
    EXPECT_EQ(view.u32(c.at), c.u32);
    EXPECT_EQ(view.u64(c.at), c.u64);
  }
}

TEST(ByteView, SliceGivesExactlyTheBytesAskedForOrNothing) {
  struct Case {
    std::size_t at, count;
    std::optional<std::string_view> bytes;
  };
  // An empty slice may start at the very end, as {8, 0} does, but {9, 0} is refused: the start is
  // checked even when no bytes are asked for.
  const Case cases[] = {
      {0, 8, kBytes},       {8, 0, std::string_view{}}, {6, 2, kBytes.substr(6)}, {6, 3, std::nullopt},
      {9, 0, std::nullopt}, {1, kFar, std::nullopt},    {kFar, 1, std::nullopt},  {kFar - 3, 4, std::nullopt},
  };
  const ByteView view(kBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at << "+" << c.count);
    const auto slice = view.slice(c.at, c.count);
    ASSERT_EQ(slice.has_value(), c.bytes.has_value());
    if (slice) {
      EXPECT_EQ(slice->text(), *c.bytes);
    }
  }
  // A slice is a view of its own: its reads end where it ends.
  EXPECT_EQ(view.slice(2, 3)->u16(1), 0x0504);
  // The slice holds 03 04 05, so one byte is left at offset 2, although the parent view goes on
  // with 06.
  EXPECT_EQ(view.slice(2, 3)->u16(2), std::nullopt);
}

// A six-byte record: kind takes bytes 0 and 1, length bytes 2 to 5. Inside this struct kBytes
// means that size and hides the eight-byte text of the same name.
struct Layout {
  static constexpr std::size_t kBytes = 6;
  static constexpr RecordField<kBytes, std::uint16_t> kind{0};
  static constexpr RecordField<kBytes, std::uint32_t> length{2};
};

TEST(ByteView, FixedRecordReadsNamedFieldsOnlyWhenTheWholeRecordIsThere) {
  const ByteView view(kBytes);
  // Field offsets count from the start of the record, so here kind reads 03 04 and length reads 05
  // 06 07 88. Start 2 plus six bytes just fits; start 3 would need a ninth byte.
  const auto record = FixedRecord<Layout::kBytes>::at(view, 2);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)[Layout::kind], 0x0403);
  EXPECT_EQ((*record)[Layout::length], 0x88070605U);
  EXPECT_FALSE(FixedRecord<Layout::kBytes>::at(view, 3));
  EXPECT_FALSE(FixedRecord<Layout::kBytes>::at(view, kFar - 2));
}

}  // namespace
}  // namespace quillet::base
