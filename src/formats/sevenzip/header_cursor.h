#pragma once

// The primitives under every check of the 7z reader: CRC-32 and a cursor with
// the readers of the 7z header encodings. Nothing an archive declares is
// trusted: every read is checked against the slice it comes from before a byte
// is taken.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/container_range.h"

namespace quillet::formats::sevenzip {

// The 7z property ids the reader names.
inline constexpr std::uint8_t kPropertyEnd = 0x00;
inline constexpr std::uint8_t kPropertyCrc = 0x0A;

// A read position inside one slice of header bytes; the bytes must outlive it.
class DirectoryCursor {
 public:
  explicit DirectoryCursor(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t position() const { return position_; }
  bool at_end() const { return position_ == bytes_.size(); }
  // The next byte without taking it, if there is one.
  std::optional<std::uint8_t> peek() const;
  // Takes `count` bytes, or fails and takes nothing.
  Result<std::string_view> take(std::uint64_t count);

 private:
  std::string_view bytes_;
  std::uint64_t position_ = 0;
};

std::uint32_t digest_crc32(std::string_view bytes);
// Continues `crc`, the CRC-32 of the bytes before `bytes` (0 for none).
std::uint32_t digest_crc32_update(std::uint32_t crc, std::string_view bytes);
// The CRC-32 of two byte runs one after the other, from the CRC-32 of each and
// the second's length, without reading either run again.
std::uint32_t digest_crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

Result<std::uint8_t> read_header_byte(DirectoryCursor& cursor);
Result<std::string_view> read_header_bytes(DirectoryCursor& cursor, std::uint64_t count);
Result<void> expect_property(DirectoryCursor& cursor, std::uint8_t id);
Result<std::uint64_t> read_header_number(DirectoryCursor& cursor);
Result<std::uint64_t> read_bounded_count(DirectoryCursor& cursor, std::uint64_t limit);
Result<std::uint32_t> read_header_u32(DirectoryCursor& cursor);
// Callers bound `count` before they ask, so the vectors stay small.
Result<std::vector<bool>> read_bit_vector(DirectoryCursor& cursor, std::uint64_t count);
Result<std::vector<bool>> read_defined_vector(DirectoryCursor& cursor, std::uint64_t count);
Result<std::vector<std::optional<std::uint32_t>>> read_digests(DirectoryCursor& cursor, std::uint64_t count);
Result<std::optional<std::uint32_t>> read_optional_stream_digest(DirectoryCursor& cursor);

}  // namespace quillet::formats::sevenzip
