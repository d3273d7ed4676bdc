// Feeds arbitrary pages to the AMD chipset support-page reader. A bundle it
// accepts names a four-part revision, a download address of that revision on
// AMD's download host and the release notes of that same revision.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vendors/amd/amd_chipset.h"
#include "vendors/amd/amd_package_addresses.h"
#include "vendors/amd/amd_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace amd = quillet::vendors::amd;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  auto bundle = amd::read_amd_chipset_support_page(page);
  if (!bundle) return 0;
  if (!amd::parse_amd_version(bundle->bundle_version) ||
      !amd::amd_chipset_archive_url(bundle->package_url, bundle->bundle_version) ||
      bundle->release_notes_url != amd::amd_release_notes_url(bundle->bundle_version)) {
    __builtin_trap();
  }
  return 0;
}
