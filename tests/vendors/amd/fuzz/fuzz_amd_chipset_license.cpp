// Feeds arbitrary bytes as AMD's chipset licence page to the reader of its
// agreement. An agreement it finds is never empty.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vendors/amd/amd_chipset_review.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  auto licence = quillet::vendors::amd::extract_amd_chipset_license(page);
  if (licence && licence->empty()) __builtin_trap();
  return 0;
}
