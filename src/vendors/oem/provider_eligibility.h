#pragma once

// Whether the in-app provider-pack download would take an offer: the test the
// discovery answers `canDownload` with, and the download applies again.

#include <cstdint>

#include "model/scan/vendor_offer.h"

namespace quillet::vendors::oem {

inline constexpr std::uint64_t kMaxProviderPackBytes = 3'221'225'472;

// True only for a Dell, Lenovo or HP offer whose pack address passes the
// deployment-pack rule, whose identity is that address's, whose metadata
// address is the vendor's catalog, whose format is the address's file ending
// ("exe", or "cab" for Dell), whose trust is the vendor's, whose size and
// digest, when given, are in range (HP gives both). Never fails.
bool accepts_offer(const model::VendorOffer& offer);

}  // namespace quillet::vendors::oem
