#pragma once

// Memory for a large working buffer, such as a decoder's dictionary. The
// system is asked to back a large one with huge pages, so that first touching
// it costs one fault per huge page instead of one per page.

#include <cstddef>
#include <cstdint>

namespace quillet::platform {

class LargeBuffer {
 public:
  // An empty buffer (`data()` is null) when the memory could not be had. The
  // bytes start undefined.
  static LargeBuffer allocate(std::size_t bytes);

  LargeBuffer() = default;
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  [[nodiscard]] std::uint8_t* data() const { return data_; }

 private:
  void release();

  std::uint8_t* data_ = nullptr;
  // The mapping behind a huge-page buffer, or null for a plain allocation.
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
};

}  // namespace quillet::platform
