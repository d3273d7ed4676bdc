// Feeds arbitrary bytes to the Lenovo deployment catalog reader as the catalog
// of a ThinkPad of machine type 20L5 on Windows 11 23H2 (the seed's model).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_oem_catalogs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace oem = quillet::vendors::oem;
  const quillet::model::Machine machine{"LENOVO", "20L5S00000", std::nullopt, std::nullopt, "Microsoft Windows 11 Pro",
                                        22631,    "x64"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  quillet::fuzz::check_offers(oem::read_lenovo_catalog(input, machine), oem::read_lenovo_catalog(input, machine),
                              oem::kLenovoVendor);
  return 0;
}
