// Feeds arbitrary bytes to the Micro-Star LAN installation worker's request, as
// bytes and as its base64 argument. An accepted request must pass its own
// validation, and its argument, written as the launcher writes it, must read
// back as the same request; an argument past its bound is refused before any
// decoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vendors/msi/install_records.h"

namespace {

using namespace quillet;

// A fixed present and pinned digest, so that a request in the corpus is current.
constexpr std::uint64_t kInstallFuzzNow = 1'700'000'000;
const std::string kInstallFuzzPin(64, 'a');

void check_install_request(std::string_view bytes) {
  auto request = vendors::msi::parse_msi_install_request(bytes, kInstallFuzzNow, kInstallFuzzPin);
  if (!request) {
    return;
  }
  auto argument = vendors::msi::write_msi_lan_broker_request(*request, kInstallFuzzNow, kInstallFuzzPin);
  if (!argument) {
    return;
  }
  auto again = vendors::msi::read_msi_lan_broker_request(*argument, kInstallFuzzNow, kInstallFuzzPin);
  if (!vendors::msi::validate_msi_install_request(*request, kInstallFuzzNow, kInstallFuzzPin) || !again ||
      !(*again == *request)) {
    __builtin_trap();
  }
}

void check_install_argument(std::string_view value) {
  const bool read = vendors::msi::read_msi_lan_broker_request(value, kInstallFuzzNow, kInstallFuzzPin).has_value();
  if (read && value.size() > vendors::msi::kMaxInstallBrokerValueCharacters) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_install_request(input);
  check_install_argument(input);
  return 0;
}
