#pragma once

// Version-4 identifiers counted up from 1, so tests can name the n-th one.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/uuid.h"

namespace quillet::test {

class CountingUuids final : public base::UuidSource {
 public:
  Result<std::string> next_v4() override { return nth(++count_); }
  static std::string nth(std::uint64_t n) {
    base::UuidBytes bytes{};
    for (int index = 0; index < 8; ++index) bytes[15 - index] = static_cast<std::uint8_t>(n >> (8 * index));
    return base::format_v4_uuid(bytes);
  }

 private:
  std::uint64_t count_ = 0;
};

}  // namespace quillet::test
