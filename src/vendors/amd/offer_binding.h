#pragma once

// The digest that binds an AMD graphics download review to what the user saw:
// this PC, the selected display device and its identity, the offer and the
// licence text. The transfer recomputes it from the current state and refuses
// when it differs.

#include <string>
#include <string_view>

#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::amd {

inline constexpr std::string_view kAmdGraphicsBindingChangedText =
    "The AMD graphics package, device or license changed after review. Review again; no transfer was started.";
inline constexpr std::string_view kAmdGraphicsDeviceChangedText = "The AMD graphics device identity changed";

// 64 lower-case hexadecimal digits. The offer's `checkedAt` takes no part.
std::string encode_offer_binding_identity(const model::Machine& machine, const model::Device& device,
                                          std::string_view device_identity, model::VendorUpdateOffer offer,
                                          std::string_view licence_text);

}  // namespace quillet::vendors::amd
