#pragma once

// The signer names that each maker's deployment catalogs and driver packs carry.
// The catalog discovery and the pack requests read the same table, since one maker
// signs both. A name is compared whole (ASCII case aside), never as a prefix.

#include <span>
#include <string_view>

#include "vendors/oem/oem_addresses.h"

namespace quillet::vendors::oem {

// Dell signs as "Dell Inc" (no full stop) as well as under its two dotted names.
inline constexpr std::string_view kDellSignerNames[] = {"Dell Technologies Inc.", "Dell Inc.", "Dell Inc"};
inline constexpr std::string_view kLenovoSignerNames[] = {"Lenovo"};
inline constexpr std::string_view kHpSignerNames[] = {"HP Inc."};

// The accepted signer names of a vendor word; none for a vendor this program does not know.
constexpr std::span<const std::string_view> oem_signer_names(std::string_view vendor) {
  if (vendor == kDellVendor) return kDellSignerNames;
  if (vendor == kLenovoVendor) return kLenovoSignerNames;
  if (vendor == kHpVendor) return kHpSignerNames;
  return {};
}

}  // namespace quillet::vendors::oem
