#pragma once

// The one way a reader takes numbers and slices out of bytes that came from
// outside: every read names its offset and width and is refused, never
// wrapped, when any of its bytes lies past the end. Readers turn the refusal
// into their own sentence. Fixed record layouts name their fields once, as
// offsets checked against the record's size when the program is compiled, so
// a record read whole needs no further bound checks.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::base {

// The little-endian unsigned widths a view reads.
template <typename T>
concept LittleEndianWord = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>;

// Bytes that stay owned by the caller; the view never outlives them.
class ByteView {
 public:
  constexpr ByteView() = default;
  explicit ByteView(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}
  explicit ByteView(const std::string& bytes) : ByteView(std::string_view(bytes)) {}
  explicit ByteView(std::span<const char> bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}
  explicit ByteView(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
  explicit ByteView(std::span<const std::byte> bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  constexpr std::size_t size() const { return size_; }

  // Whether `count` bytes from `at` lie inside the view; `at + count` is never formed, so it cannot wrap.
  constexpr bool holds(std::size_t at, std::size_t count) const { return at <= size_ && size_ - at >= count; }

  // `count` bytes from `at`, or nothing when the view ends before them.
  std::optional<ByteView> slice(std::size_t at, std::size_t count) const {
    if (!holds(at, count)) return std::nullopt;
    ByteView part;
    part.data_ = data_ + at;
    part.size_ = count;
    return part;
  }

  // The same bytes as text, for comparing signatures and names.
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }

  template <LittleEndianWord T>
  std::optional<T> read(std::size_t at) const {
    if (!holds(at, sizeof(T))) return std::nullopt;
    return load<T>(at);
  }
  std::optional<std::uint8_t> u8(std::size_t at) const { return read<std::uint8_t>(at); }
  std::optional<std::uint16_t> u16(std::size_t at) const { return read<std::uint16_t>(at); }
  std::optional<std::uint32_t> u32(std::size_t at) const { return read<std::uint32_t>(at); }
  std::optional<std::uint64_t> u64(std::size_t at) const { return read<std::uint64_t>(at); }

 private:
  template <std::size_t Bytes>
  friend class FixedRecord;

  template <LittleEndianWord T>
  T load(std::size_t at) const {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(data_[at + i]) << (8U * i));
    return value;
  }

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One little-endian field of a record of `RecordBytes` bytes. A field that
// does not fit inside its record does not compile.
template <std::size_t RecordBytes, LittleEndianWord T>
struct RecordField {
  consteval explicit RecordField(std::size_t offset) : at(offset) {
    if (offset > RecordBytes || RecordBytes - offset < sizeof(T)) throw "the field lies outside its record";
  }
  std::size_t at;
};

// A view known to hold a whole record of `Bytes` bytes, so its named fields read without refusal.
template <std::size_t Bytes>
class FixedRecord {
 public:
  // A buffer of exactly the record's size holds it whole.
  explicit FixedRecord(std::span<const char, Bytes> bytes) : bytes_(std::span<const char>(bytes)) {}
  explicit FixedRecord(std::span<const std::uint8_t, Bytes> bytes) : bytes_(std::span<const std::uint8_t>(bytes)) {}
  explicit FixedRecord(std::span<const std::byte, Bytes> bytes) : bytes_(std::span<const std::byte>(bytes)) {}

  // The record at `at`, or nothing when the view ends inside it.
  static std::optional<FixedRecord> at(ByteView view, std::size_t at = 0) {
    auto bytes = view.slice(at, Bytes);
    if (!bytes) return std::nullopt;
    return FixedRecord(*bytes);
  }

  template <LittleEndianWord T>
  T operator[](RecordField<Bytes, T> field) const {
    return bytes_.load<T>(field.at);
  }

 private:
  explicit FixedRecord(ByteView bytes) : bytes_(bytes) {}
  ByteView bytes_;
};

}  // namespace quillet::base
