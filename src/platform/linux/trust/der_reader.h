#pragma once

// A bounded walk over DER bytes: single-byte tags and definite lengths only, each
// element's length checked against what is left before it is used.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillet::platform::der {

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
inline constexpr std::uint8_t kContextZero = 0xA0;

struct Element {
  std::uint8_t tag = 0;
  std::string_view content{};
  // The tag, the length and the content.
  std::string_view whole{};
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool at_end() const { return rest_.empty(); }
  std::optional<std::uint8_t> peek_tag() const {
    if (rest_.empty()) {
      return std::nullopt;
    }
    return static_cast<std::uint8_t>(rest_.front());
  }

  // The next element; nothing when the bytes break DER's framing.
  std::optional<Element> next() {
    // Lengths above four bytes would describe more than any input here can hold.
    constexpr std::size_t kMaxLengthBytes = 4;
    if (rest_.size() < 2) {
      return std::nullopt;
    }
    const auto tag = static_cast<std::uint8_t>(rest_[0]);
    if ((tag & 0x1F) == 0x1F) {
      return std::nullopt;
    }
    std::size_t length = static_cast<std::uint8_t>(rest_[1]);
    std::size_t header = 2;
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > kMaxLengthBytes || rest_.size() < 2 + count) {
        return std::nullopt;
      }
      length = 0;
      for (std::size_t i = 0; i < count; ++i) {
        length = (length << 8) | static_cast<std::uint8_t>(rest_[2 + i]);
      }
      header += count;
    }
    if (length > rest_.size() - header) {
      return std::nullopt;
    }
    Element element{tag, rest_.substr(header, length), rest_.substr(0, header + length)};
    rest_.remove_prefix(header + length);
    return element;
  }

  // The next element when it has this tag.
  std::optional<Element> next(std::uint8_t tag) {
    if (peek_tag() != tag) {
      return std::nullopt;
    }
    return next();
  }

 private:
  std::string_view rest_;
};

// The content of one whole element that fills `bytes` exactly.
inline std::optional<Element> whole_element(std::string_view bytes, std::uint8_t tag) {
  Reader reader(bytes);
  auto element = reader.next(tag);
  if (!element || !reader.at_end()) {
    return std::nullopt;
  }
  return element;
}

}  // namespace quillet::platform::der
