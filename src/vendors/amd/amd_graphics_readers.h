#pragma once

// The readers of the two AMD pages the graphics source takes its offer from: a
// reviewed product's support page, whose Windows 11 part names the one WHQL
// Recommended Adrenalin release, and that release's notes, which publish the
// Driver Store versions of its branches. Both read outside bytes and nothing
// else, so they stand apart from the source that fetches the pages.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vendors/amd/amd_graphics_identity.h"

namespace quillet::vendors::amd {

inline constexpr std::string_view kAdrenalinName = "AMD Software: Adrenalin Edition";

// The recommended package of a product page; the keys of its identity document.
struct AmdGraphicsPackage {
  std::string package_revision{};
  std::string package_url{};
  std::string release_notes_url{};
  std::string license_url{};
  std::string release_date{};
  std::string size_display{};
};

// The Store versions of the package's graphics branches that its release notes
// publish, in ascending byte order.
Result<std::vector<std::string>> read_amd_graphics_release_notes(std::string_view notes,
                                                                 const AmdGraphicsPackage& package,
                                                                 const AmdGraphicsProduct& product);

// The package of a product page's Windows 11 part.
Result<AmdGraphicsPackage> read_amd_graphics_product_page(std::string_view page, std::string_view product_name);

}  // namespace quillet::vendors::amd
