// Feeds arbitrary bytes to the HP driver-pack catalog reader as the catalog of
// an HP EliteBook 840 G8 with platform ID 880D on Windows 10 22H2 (the seed's model).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_oem_catalogs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace oem = quillet::vendors::oem;
  const quillet::model::Machine machine{
      "HP", "HP EliteBook 840 G8", std::string("880D"), std::string("HP"), "Microsoft Windows 10 Pro", 19045, "x64"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  quillet::fuzz::check_offers(oem::read_hp_driver_pack_catalog(input, machine),
                              oem::read_hp_driver_pack_catalog(input, machine), oem::kHpVendor);
  return 0;
}
