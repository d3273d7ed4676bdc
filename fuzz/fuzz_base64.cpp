// Feeds arbitrary bytes to the strict base64 decoder. Each value has exactly one
// text, so whatever it accepts must encode back to the same text; and any bytes
// must come back unchanged through their own encoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace base = quillet::base;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto decoded = base::decode_base64(input); decoded && base::encode_base64(*decoded) != input) {
    __builtin_trap();
  }
  auto round_trip = base::decode_base64(base::encode_base64(input));
  if (!round_trip || *round_trip != input) {
    __builtin_trap();
  }
  return 0;
}
