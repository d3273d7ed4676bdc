// Feeds arbitrary bytes as the NVIDIA preflight script's printed observation.
// Accepted evidence meets the rules a verdict rests on, and written again it
// reads back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "vendors/nvidia/install_evidence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nvidia = quillet::vendors::nvidia;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto evidence = nvidia::parse_nvidia_observation(input);
  if (!evidence) return 0;
  if (!nvidia::validate_nvidia_native_evidence(*evidence)) __builtin_trap();
  const std::string written = quillet::json::write(*evidence);
  auto again = nvidia::parse_nvidia_observation(written);
  if (!again || !(*again == *evidence)) __builtin_trap();
  return 0;
}
