#pragma once

// The heads of the Micro-Star archive answers, judged before any body byte is
// taken: a range answer's Content-Range, entity tag and length, and the whole
// transfer's answer against the reviewed revision. Apart from the connection
// that received them, so that they can be read alone (fuzzing among others).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/network.h"

namespace quillet::vendors::msi {

inline constexpr std::size_t kMsiEtagMinBytes = 2;
inline constexpr std::size_t kMsiEtagMaxBytes = 256;

// The range a read asked for, which its answer must cover exactly.
struct MsiExpectedRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

// What an accepted range answer's head says; its body is last - first + 1 bytes.
struct MsiRangeHead {
  std::string etag{};
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

// The one value of a header when it holds only tab and the visible ASCII range
// with the blank; nothing when it is absent, repeated or holds other bytes.
std::optional<std::string_view> msi_header_text(const platform::HttpsResponseHead& head, std::string_view name);

// A range answer's head, refused with the first rule it breaks; `maximum` bounds the range's length.
Result<MsiRangeHead> check_msi_range_head(const platform::HttpsResponseHead& head,
                                          const std::optional<MsiExpectedRange>& expected,
                                          std::optional<std::string_view> expected_etag, std::uint64_t maximum);

// Whether the whole transfer's answer is the reviewed revision: the full
// archive of `total` bytes under `etag`, not encoded and not a range.
bool is_reviewed_msi_transfer_head(const platform::HttpsResponseHead& head, std::string_view etag, std::uint64_t total);

}  // namespace quillet::vendors::msi
