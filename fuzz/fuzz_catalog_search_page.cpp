// Feeds arbitrary bytes to the search page parser for one fixed query. A page
// that reads must answer that query with at most 25 rows of canonical, distinct
// update IDs and paging that agrees with itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "catalog_readers/catalog_html.h"
#include "catalog_readers/microsoft_catalog_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::catalog_readers;
  constexpr std::string_view kQuery = "PCI\\VEN_8086&DEV_15F3";
  const auto page = parse_catalog_search_page(std::string_view(reinterpret_cast<const char*>(data), size), kQuery);
  if (!page) return 0;
  if (page->query != kQuery || page->rows.size() > kCatalogRowsPerPage || page->total > kMaxCatalogTotal ||
      page->page < 1 || (page->total == 0 && !page->rows.empty())) {
    std::abort();
  }
  std::set<std::string> ids;
  for (const auto& row : page->rows) {
    if (!read_catalog_update_id(row.update_id) || *read_catalog_update_id(row.update_id) != row.update_id ||
        !ids.insert(row.update_id).second || row.bytes < 1 || row.bytes > kMaxCatalogPackageBytes) {
      std::abort();
    }
  }
  return 0;
}
