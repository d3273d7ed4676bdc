// Feeds arbitrary bytes as the head of a Micro-Star archive answer: the first
// byte picks the read it answers (the archive's tail, a pinned range read, or
// the whole transfer), the rest is the HTTP head. An accepted range names a
// range inside an archive of at most 256 MiB, no longer than the read's
// maximum, with the length it announces and a strong entity tag; a pinned read
// accepts only the range and tag it asked for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "downloads/response_head.h"
#include "fuzz_http_head.h"
#include "vendors/msi/msi_package_library.h"
#include "vendors/msi/msi_range_head.h"

namespace {

using namespace quillet;
using vendors::msi::MsiExpectedRange;

constexpr std::string_view kRevision = "\"rev-1\"";
constexpr MsiExpectedRange kPinnedRange{.first = 1'000, .last = 1'999, .total = 70'000};
constexpr std::uint64_t kTailMaximum = 65'557;
constexpr std::uint64_t kDirectoryMaximum = 1'048'576;

void check_range(const platform::HttpsResponseHead& head, const std::optional<MsiExpectedRange>& expected,
                 std::optional<std::string_view> etag, std::uint64_t maximum) {
  auto range = vendors::msi::check_msi_range_head(head, expected, etag, maximum);
  if (!range) {
    return;
  }
  const std::uint64_t length = range->last - range->first + 1;
  if (range->first > range->last || range->last >= range->total || range->total > vendors::msi::kMsiArchiveMaxBytes ||
      length > maximum || downloads::announced_length(head) != length) {
    __builtin_trap();
  }
  if (range->etag.size() < vendors::msi::kMsiEtagMinBytes || range->etag.size() > vendors::msi::kMsiEtagMaxBytes ||
      range->etag.front() != '"' || range->etag.back() != '"') {
    __builtin_trap();
  }
  if (expected && (range->first != expected->first || range->last != expected->last ||
                   range->total != expected->total || range->etag != *etag)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view body;
  const quillet::platform::HttpsResponseHead head =
      quillet::fuzz::read_head(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), body);
  switch (data[0] % 3) {
    case 0: check_range(head, std::nullopt, std::nullopt, kTailMaximum); break;
    case 1: check_range(head, kPinnedRange, kRevision, kDirectoryMaximum); break;
    default:
      if (quillet::vendors::msi::is_reviewed_msi_transfer_head(head, kRevision, kPinnedRange.total) &&
          (head.status != 200 || quillet::downloads::announced_length(head) != kPinnedRange.total)) {
        __builtin_trap();
      }
  }
  return 0;
}
