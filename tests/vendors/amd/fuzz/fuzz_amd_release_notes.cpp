// Feeds arbitrary pages to the AMD chipset release-notes reader for a fixed
// bundle on Windows 11 with a Ryzen 7000. Every component version it accepts
// is a four-part AMD version.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vendors/amd/amd_chipset.h"
#include "vendors/amd/amd_package_addresses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace amd = quillet::vendors::amd;
  static const quillet::vendors::amd::AmdBundle bundle{
      .bundle_version = "7.01.08.129",
      .package_url = "https://drivers.amd.com/drivers/AMD_Chipset_Software_7.01.08.129.exe",
      .release_notes_url =
          "https://www.amd.com/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-7-01-08-129.html",
      .license_url = "https://www.amd.com/en/legal/eula/chipset-eula.html",
      .release_date = "2025-02-27",
      .size_display = "66.5 MB"};
  const amd::AmdChipsetScope scope{1, amd::kAmdProcessorFamilies[0].label};
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  auto versions = amd::read_amd_chipset_release_notes(page, bundle, scope);
  if (!versions) return 0;
  for (const auto& version : *versions) {
    if (!amd::parse_amd_version(version)) __builtin_trap();
  }
  return 0;
}
