#pragma once

// Three small views of an NVIDIA offer used outside the lookup: the short label
// and the version that reviews and the scan coverage show, and the update
// candidate through which NVIDIA offers join the other sources' candidates.
// The reviewed Virtual Audio and HD Audio components are told apart from the
// Game Ready driver offers here.

#include <string>

#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::nvidia {

// The channel of the Game Ready driver offers.
inline constexpr std::string_view kGameReadyChannel = "gameReady";

std::string nvidia_offer_label(const model::VendorUpdateOffer& offer);
std::string nvidia_offer_display_version(const model::VendorUpdateOffer& offer);
model::Update nvidia_offer_to_candidate(const model::VendorUpdateOffer& offer);
// The reviewed HD Audio component offer.
bool nvidia_offer_is_hd_audio(const model::VendorUpdateOffer& offer);

}  // namespace quillet::vendors::nvidia
