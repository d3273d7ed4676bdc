#pragma once

// What the three catalog readers share and nothing else uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/scan/vendor_offer.h"

namespace quillet::vendors::oem {

inline constexpr std::string_view kPackTitleSuffix = " deployment driver pack";

// Whether an offer of this package address was already made in this read.
bool has_offer_for(const std::vector<model::VendorOffer>& offers, std::string_view package_url);

// An unsigned decimal number, an optional leading "+" allowed.
std::optional<std::uint64_t> catalog_pack_size(std::string_view text);

}  // namespace quillet::vendors::oem
