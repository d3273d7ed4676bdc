#pragma once

// The SHA-1 of Windows' CNG provider, through its pre-made algorithm handle: a
// hash object made by BCryptCreateHash, fed by BCryptHashData and ended by
// BCryptFinishHash. A failed call answers its NTSTATUS as the error's code; the
// caller words the failure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace quillet::platform {

inline constexpr std::size_t kSha1DigestBytes = 20;
using Sha1Digest = std::array<std::uint8_t, kSha1DigestBytes>;

class Sha1Hash {
 public:
  struct Data;

  // BCryptCreateHash.
  static Result<Sha1Hash> create();
  Sha1Hash(Sha1Hash&&) noexcept;
  Sha1Hash& operator=(Sha1Hash&&) noexcept;
  // BCryptDestroyHash.
  ~Sha1Hash();

  // BCryptHashData.
  Result<void> hash_data(std::span<const char> bytes);
  // BCryptFinishHash; the object takes no data afterwards.
  Result<Sha1Digest> finish();

 private:
  explicit Sha1Hash(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data_;
};

}  // namespace quillet::platform
