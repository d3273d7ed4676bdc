// Feeds arbitrary pages to the AMD graphics source's readers: as the support
// page of a reviewed Radeon card, and as the release notes of a fixed
// Adrenalin release for that card and for the integrated graphics of a Ryzen
// processor. A package read from a page downloads from AMD's archive rule and
// names notes the page policy admits; the Store versions read from notes are
// one to four distinct AMD versions in ascending order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vendors/amd/amd_graphics_identity.h"
#include "vendors/amd/amd_graphics_pages.h"
#include "vendors/amd/amd_graphics_readers.h"
#include "vendors/amd/amd_package_addresses.h"

namespace {

namespace amd = quillet::vendors::amd;

constexpr std::string_view kRadeonName = "AMD Radeon RX 7600";
constexpr std::size_t kMaxStoreVersions = 4;

void check_product_page(std::string_view page) {
  auto package = amd::read_amd_graphics_product_page(page, kRadeonName);
  if (!package) return;
  if (!amd::amd_graphics_archive_url(package->package_url, package->package_revision) ||
      !amd::check_amd_graphics_address(package->release_notes_url) ||
      package->release_notes_url != amd::amd_graphics_release_notes_url(package->package_revision) ||
      package->release_date.empty() || package->size_display.empty()) {
    __builtin_trap();
  }
}

void check_release_notes(std::string_view notes, const amd::AmdGraphicsProduct& product) {
  static const amd::AmdGraphicsPackage package{
      .package_revision = "25.8.1",
      .package_url = "https://drivers.amd.com/drivers/whql-amd-software-adrenalin-edition-25.8.1-win11-b.exe",
      .release_notes_url = amd::amd_graphics_release_notes_url("25.8.1"),
      .license_url = amd::amd_graphics_license_url(),
      .release_date = "2025-08-20",
      .size_display = "845 MB"};
  auto stores = amd::read_amd_graphics_release_notes(notes, package, product);
  if (!stores) return;
  if (stores->empty() || stores->size() > kMaxStoreVersions || !std::ranges::is_sorted(*stores) ||
      std::ranges::adjacent_find(*stores) != stores->end() ||
      !std::ranges::all_of(*stores,
                           [](const std::string& store) { return amd::parse_amd_version(store).has_value(); })) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const amd::AmdGraphicsProduct radeon{.product_name = kRadeonName,
                                              .radeon = amd::find_radeon_product(kRadeonName)};
  static const amd::AmdGraphicsProduct ryzen{.product_name = "AMD Ryzen 7 9800X3D"};
  if (!radeon.radeon) __builtin_trap();
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  check_product_page(page);
  check_release_notes(page, radeon);
  check_release_notes(page, ryzen);
  return 0;
}
