// Feeds arbitrary bytes to the reader of an offline inventory document, which
// arrives from another PC. A document it accepts describes a target that the
// export itself would write: written again, it reads back to the same inventory
// and the same configuration digest.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "offline/offline_inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto imported = quillet::offline::read_offline_inventory(bytes);
  if (!imported) {
    return 0;
  }
  auto written = quillet::offline::write_offline_inventory(imported->inventory, imported->exported_at);
  if (!written) {
    __builtin_trap();
  }
  auto again = quillet::offline::read_offline_inventory(*written);
  if (!again || !(again->inventory == imported->inventory) ||
      again->target_configuration_sha256 != imported->target_configuration_sha256) {
    __builtin_trap();
  }
  return 0;
}
