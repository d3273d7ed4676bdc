#pragma once

// Windows hands text back as UTF-16 units in fixed fields and property buffers;
// these read it within the field's own capacity and never past it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::native_devices {

enum class WideTextFault { Unterminated, Invalid };

// The text before the first NUL within the field, as UTF-8.
[[nodiscard]] std::expected<std::string, WideTextFault> read_wide_field(std::span<const char16_t> field);

// The units of little-endian UTF-16 bytes (an odd last byte is dropped).
std::vector<char16_t> wide_units(std::span<const std::byte> bytes);

// UTF-16 units of UTF-8 text; nothing when the text is not valid UTF-8.
[[nodiscard]] std::expected<std::u16string, WideTextFault> to_wide(std::string_view text);

// A zero-filled buffer of `size` bytes, 8-byte aligned and padded to a multiple of 8 bytes.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size) : words_((size + 7) / 8, 0), size_(size) {}
  std::span<std::byte> bytes() { return std::as_writable_bytes(std::span(words_)).first(size_); }
  std::span<const std::byte> bytes() const { return std::as_bytes(std::span(words_)).first(size_); }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_;
};

}  // namespace quillet::native_devices
