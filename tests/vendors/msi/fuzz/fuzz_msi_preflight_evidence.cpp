// Feeds arbitrary bytes as the Micro-Star LAN preflight script's output. Evidence
// that is accepted reads again to the same text, its keys already in order, and
// the review's checks of the device run over it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/operations/lifecycle_messages.h"
#include "vendors/msi/lan_preflight.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace msi = quillet::vendors::msi;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto evidence = msi::read_msi_preflight_evidence(input);
  if (!evidence) return 0;
  const std::string text(evidence->text());
  auto again = msi::read_msi_preflight_evidence(text);
  if (!again || again->text() != text) __builtin_trap();
  (void)msi::msi_lan_preflight_blockers(text, quillet::model::DriverState{});
  return 0;
}
