#pragma once

// The decoding of an encoded 7z header: one raw LZMA stream whose output size
// the descriptor gives, decoded whole into memory under a fixed memory limit.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_view.h"
#include "base/result.h"

namespace quillet::formats::sevenzip {

inline constexpr std::uint64_t kDirectoryDecoderMemoryBytes = 67'108'864;
// The lc/lp/pb byte and the 32-bit dictionary size.
inline constexpr std::size_t kLzmaPropertyBytes = 5;

// An LZMA coder's properties: the literal and position bits in one byte, then the dictionary size.
struct LzmaPropertiesLayout {
  static constexpr std::size_t kBytes = kLzmaPropertyBytes;
  static constexpr base::RecordField<kBytes, std::uint8_t> model{0};
  static constexpr base::RecordField<kBytes, std::uint32_t> dictionary{1};
};

// The dictionary size an LZMA2 property byte stands for.
constexpr std::uint64_t lzma2_dictionary(std::uint8_t property) {
  return (2U + property % 2U) * (std::uint64_t{1} << (property / 2U + 11U));
}

// Decodes `packed`, a raw LZMA stream behind its five property bytes, into
// exactly `unpacked_bytes` bytes; a stream that ends early is a failure.
Result<std::string> decode_packed_directory(std::string_view properties_and_packed, std::uint64_t unpacked_bytes);

}  // namespace quillet::formats::sevenzip
