/*
 * Computes CRC-32 values and decodes the primitive fields of a 7z header from one slice of bytes:
 * numbers, bit vectors and digest lists. Bytes are consumed only through DirectoryCursor::take,
 * which checks the slice before it moves the position. Readers made of several steps work on a
 * copy of the cursor and assign it back on success, so a failed read leaves the caller's cursor
 * where it was.
 */
#include "formats/sevenzip/header_cursor.h"

#include <limits>

#include <libdeflate.h>
#include <zlib.h>

#include "base/byte_view.h"
#include "formats/sevenzip/header_cursor_texts.h"

namespace quillet::formats::sevenzip {

namespace {

constexpr std::string_view kHeaderIndexOverflowText = "Header index overflow.";

constexpr std::uint8_t kAllDefined = 1;
constexpr std::uint8_t kDefinedBitVector = 0;
constexpr std::uint8_t kDigestPresent = 1;
constexpr std::uint8_t kDigestBitVector = 0;
constexpr std::uint8_t kSingleDigestAbsent = 0x00;
constexpr std::uint8_t kSingleDigestPresent = 0x80;

// Rounds up without adding 7 first, so a count near the 64-bit maximum cannot wrap: 16 items need
// 2 bytes, 17 need 3.
std::uint64_t bit_vector_bytes(std::uint64_t count) { return count / 8 + (count % 8 != 0 ? 1 : 0); }

}  // namespace

std::optional<std::uint8_t> DirectoryCursor::peek() const {
  if (at_end()) return std::nullopt;
  return static_cast<std::uint8_t>(bytes_[position_]);
}

Result<std::string_view> DirectoryCursor::take(std::uint64_t count) {
  // Keeps the sum on the next line from wrapping; a wrapped sum would be small and pass the bounds
  // check.
  if (count > std::numeric_limits<std::uint64_t>::max() - position_) return fail(kHeaderIndexOverflowText);
  if (position_ + count > bytes_.size()) return fail(kTruncatedHeaderText);
  const std::string_view taken = bytes_.substr(position_, count);
  position_ += count;
  return taken;
}

std::uint32_t digest_crc32(std::string_view bytes) { return digest_crc32_update(0, bytes); }

// libdeflate's CRC-32 folds with carry-less multiplication: every extracted byte
// passes through it, several times faster than zlib's tables. zlib still
// combines the CRCs of adjacent ranges, which libdeflate cannot.
std::uint32_t digest_crc32_update(std::uint32_t previous, std::string_view bytes) {
  return libdeflate_crc32(previous, bytes.data(), bytes.size());
}

std::uint32_t digest_crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_length)));
}

Result<std::uint8_t> read_header_byte(DirectoryCursor& cursor) {
  auto byte = cursor.take(1);
  if (!byte) return fail(byte.error());
  return static_cast<std::uint8_t>((*byte)[0]);
}

Result<std::string_view> read_header_bytes(DirectoryCursor& cursor, std::uint64_t count) { return cursor.take(count); }

Result<void> expect_property(DirectoryCursor& cursor, std::uint8_t id) {
  DirectoryCursor probe = cursor;
  auto byte = read_header_byte(probe);
  if (!byte) return fail(byte.error());
  if (*byte != id) return fail(kHeaderStructureText);
  cursor = probe;
  return {};
}

// The leading 1 bits of the first byte count the bytes that follow. Those hold the low bits, least
// significant byte first, and the first byte's bits below its highest 0 are the top bits. For 0x81
// 0x02 the first pass stores 0x02 and moves the mask to 0x40; the second finds that bit clear and
// adds 0x01 << 8, giving 258.
Result<std::uint64_t> read_header_number(DirectoryCursor& cursor) {
  DirectoryCursor probe = cursor;
  auto first = read_header_byte(probe);
  if (!first) return fail(first.error());
  std::uint64_t value = 0;
  std::uint8_t mask = 0x80;
  for (unsigned extra = 0; extra < 8; ++extra) {
    if ((*first & mask) == 0) {
      const std::uint64_t high = *first & (mask - 1U);
      value |= high << (8U * extra);
      cursor = probe;
      return value;
    }
    auto next = read_header_byte(probe);
    if (!next) return fail(next.error());
    value |= static_cast<std::uint64_t>(*next) << (8U * extra);
    mask = static_cast<std::uint8_t>(mask >> 1U);
  }
  // Reached only when the first byte is 0xFF: the eight bytes after it are the whole value.
  cursor = probe;
  return value;
}

Result<std::uint64_t> read_bounded_count(DirectoryCursor& cursor, std::uint64_t limit) {
  DirectoryCursor probe = cursor;
  auto count = read_header_number(probe);
  if (!count) return count;
  if (*count > limit) return fail(kDirectoryCountText);
  cursor = probe;
  return count;
}

Result<std::uint32_t> read_header_u32(DirectoryCursor& cursor) {
  auto bytes = cursor.take(4);
  if (!bytes) return fail(bytes.error());
  const auto value = base::ByteView(*bytes).u32(0);
  if (!value) return fail(kTruncatedHeaderText);
  return *value;
}

Result<std::vector<bool>> read_bit_vector(DirectoryCursor& cursor, std::uint64_t count) {
  DirectoryCursor probe = cursor;
  auto bytes = probe.take(bit_vector_bytes(count));
  if (!bytes) return fail(bytes.error());
  // The bytes are taken before the vector is sized, so a count the slice cannot back fails without
  // a large allocation.
  std::vector<bool> items(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    items[i] = (static_cast<std::uint8_t>((*bytes)[i / 8]) & (0x80U >> (i % 8))) != 0;
  }
  if (count % 8 != 0) {
    // The last byte's low bits belong to no item and must be zero. For 10 items, 10 % 8 = 2 gives
    // the mask 0x3F over the second byte.
    const auto unused = static_cast<std::uint8_t>(0xFFU >> (count % 8));
    if ((static_cast<std::uint8_t>(bytes->back()) & unused) != 0) return fail(kBitsetPaddingText);
  }
  cursor = probe;
  return items;
}

Result<std::vector<bool>> read_defined_vector(DirectoryCursor& cursor, std::uint64_t count) {
  DirectoryCursor probe = cursor;
  auto kind = read_header_byte(probe);
  if (!kind) return fail(kind.error());
  // No bits follow in this form, so the slice puts no limit on the count; only the caller's bound
  // does.
  if (*kind == kAllDefined) {
    cursor = probe;
    return std::vector<bool>(count, true);
  }
  if (*kind != kDefinedBitVector) return fail(kDefinitionBitsetText);
  auto items = read_bit_vector(probe, count);
  if (items) cursor = probe;
  return items;
}

Result<std::vector<std::optional<std::uint32_t>>> read_digests(DirectoryCursor& cursor, std::uint64_t count) {
  DirectoryCursor probe = cursor;
  auto defined = read_defined_vector(probe, count);
  if (!defined) return fail(defined.error());
  // CRCs are stored for defined items alone, one after the other, so an undefined item consumes
  // nothing and stays empty.
  std::vector<std::optional<std::uint32_t>> digests(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!(*defined)[i]) continue;
    auto crc = read_header_u32(probe);
    if (!crc) return fail(crc.error());
    digests[i] = *crc;
  }
  cursor = probe;
  return digests;
}

Result<std::optional<std::uint32_t>> read_optional_stream_digest(DirectoryCursor& cursor) {
  // At the end of the slice peek gives nullopt, which also differs from the id, so that case too
  // returns an empty digest and leaves the cursor unmoved.
  if (cursor.peek() != kPropertyCrc) return std::optional<std::uint32_t>{};
  DirectoryCursor probe = cursor;
  (void)probe.take(1);  // The peeked byte is there.
  auto kind = read_header_byte(probe);
  if (!kind) return fail(kind.error());
  bool present = false;
  if (*kind == kDigestPresent) {
    present = true;
  } else if (*kind == kDigestBitVector) {
    auto bits = read_header_byte(probe);
    if (!bits) return fail(bits.error());
    if (*bits != kSingleDigestAbsent && *bits != kSingleDigestPresent) return fail(kDigestBitsetText);
    present = *bits == kSingleDigestPresent;
  } else {
    return fail(kDigestDefinitionText);
  }
  std::optional<std::uint32_t> digest;
  if (present) {
    auto crc = read_header_u32(probe);
    if (!crc) return fail(crc.error());
    digest = *crc;
  }
  cursor = probe;
  return digest;
}

}  // namespace quillet::formats::sevenzip
