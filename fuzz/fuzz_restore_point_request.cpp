// Feeds arbitrary bytes to the elevated restore-point worker's reader of its
// request (`--restore-point-broker`), at a moment inside the seeds' review
// window. An accepted request passes the worker's checks again, and its compact
// text reads back to the same request.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/operations/restore_point_records.h"

namespace {

// Ten seconds after the seeds' review.
constexpr std::uint64_t kNow = 1'700'000'010;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace model = quillet::model;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto request = model::parse_restore_point_request(input, kNow);
  if (!request) return 0;
  if (!model::validate_restore_point_request(*request, kNow)) __builtin_trap();
  auto written = model::serialize_restore_point_request(*request);
  if (!written) __builtin_trap();
  auto again = model::parse_restore_point_request(*written, kNow);
  if (!again || !(*again == *request)) __builtin_trap();
  return 0;
}
