#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace quillet::platform {
namespace {

// The x86-64 huge page. Smaller buffers come from the heap: a huge page would
// zero far more memory than they use.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20U;

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

LargeBuffer LargeBuffer::allocate(std::size_t bytes) {
  LargeBuffer buffer;
  if (bytes < kHugePageBytes) {
    buffer.data_ = new (std::nothrow) std::uint8_t[bytes];
    return buffer;
  }
  // One huge page more than the buffer, so that a huge-page boundary lies where the buffer starts.
  const std::size_t used = round_up(bytes, kHugePageBytes);
  const std::size_t mapped = used + kHugePageBytes;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return buffer;
  const auto start = round_up(reinterpret_cast<std::uintptr_t>(mapping), kHugePageBytes);
  auto* const data = reinterpret_cast<std::uint8_t*>(start);
  // Only advice: without huge pages the buffer works all the same.
  static_cast<void>(madvise(data, used, MADV_HUGEPAGE));
  buffer.data_ = data;
  buffer.mapping_ = mapping;
  buffer.mapping_bytes_ = mapped;
  return buffer;
}

LargeBuffer::~LargeBuffer() { release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_bytes_(std::exchange(other.mapping_bytes_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_bytes_ = std::exchange(other.mapping_bytes_, 0);
  }
  return *this;
}

void LargeBuffer::release() {
  if (mapping_ != nullptr) {
    munmap(mapping_, mapping_bytes_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  mapping_ = nullptr;
  mapping_bytes_ = 0;
}

}  // namespace quillet::platform
