// Feeds arbitrary bytes to the detail page parser for one fixed update. A page
// that reads must describe a driver of that update with a readable architecture
// list, a four-part version and 1 to 4,096 distinct upper-case hardware IDs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "base/ascii.h"
#include "catalog_readers/catalog_html.h"
#include "catalog_readers/microsoft_catalog_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  using namespace quillet::catalog_readers;
  constexpr std::string_view kUpdateId = "00000007-5e1f-4c2a-9b3d-00000007c0de";
  const auto detail = parse_catalog_detail_page(std::string_view(reinterpret_cast<const char*>(data), size), kUpdateId);
  if (!detail) return 0;
  const std::set<std::string> distinct(detail->hardware_ids.begin(), detail->hardware_ids.end());
  if (detail->update_id != kUpdateId || detail->classification != "Drivers" ||
      !read_catalog_architectures(detail->architecture) || !read_catalog_driver_version(detail->version) ||
      detail->hardware_ids.empty() || detail->hardware_ids.size() > kMaxCatalogHardwareIds ||
      distinct.size() != detail->hardware_ids.size()) {
    std::abort();
  }
  for (const std::string& id : detail->hardware_ids) {
    if (id != base::ascii_upper(id)) std::abort();
  }
  return 0;
}
