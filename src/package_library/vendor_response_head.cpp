// The head check of a vendor's answer, apart from the exchange that receives
// it, so that its fuzz target reads heads without a network.

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "downloads/response_head.h"
#include "package_library/vendor_response.h"

namespace quillet::package_library {
namespace {

constexpr int kStatusOk = 200;

}  // namespace

Result<std::uint64_t> check_vendor_response_head(const platform::HttpsResponseHead& head) {
  const std::vector<std::string_view> encodings = head.values("Content-Encoding");
  const bool identity = std::ranges::all_of(
      encodings, [](std::string_view value) { return base::equal_ignore_ascii_case(value, "identity"); });
  if (head.status != kStatusOk || !head.values("Content-Range").empty() || !identity) {
    return fail(ErrorKind::unavailable, kIncompleteResponseText);
  }
  const std::optional<std::uint64_t> length = downloads::announced_length(head);
  if (!length || *length == 0 || *length > kMaxVendorPackageBytes) return fail(kNoExactLengthText);
  return *length;
}

}  // namespace quillet::package_library
