// Feeds arbitrary bytes as the network-cost script's answer. An accepted
// observation, written again, reads back to the same two answers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "windows_services/background_conditions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace services = quillet::windows_services;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto network = services::read_network_observation(input);
  if (!network) return 0;
  const std::string written = quillet::json::write(*network);
  auto again = services::read_network_observation(written);
  if (!again || again->metered != network->metered || again->network_available != network->network_available) {
    __builtin_trap();
  }
  return 0;
}
