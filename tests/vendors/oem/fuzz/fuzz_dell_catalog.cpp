// Feeds arbitrary bytes to the Dell driver-pack catalog reader as the catalog
// of a Dell Latitude 7490 on Windows 11 23H2 (the seed's model).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_oem_catalogs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace oem = quillet::vendors::oem;
  const quillet::model::Machine machine{
      "Dell Inc.", "Latitude 7490", std::nullopt, std::nullopt, "Microsoft Windows 11 Pro", 22631, "x64"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  quillet::fuzz::check_offers(oem::read_dell_driver_pack_catalog(input, machine),
                              oem::read_dell_driver_pack_catalog(input, machine), oem::kDellVendor);
  return 0;
}
