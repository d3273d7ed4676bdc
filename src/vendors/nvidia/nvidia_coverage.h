#pragma once

// What the NVIDIA lookup tells a scan's coverage: its Game Ready offers and its
// reviewed audio components compare installed versions directly, and NVIDIA's
// displays are its own, never counted among the devices no source covers.

#include <functional>

#include "candidates/coverage.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::nvidia {

// The tests that tell the reviewed audio components' offers apart.
struct AudioOfferTests {
  std::function<bool(const model::VendorUpdateOffer&)> is_virtual_audio{};
  std::function<bool(const model::VendorUpdateOffer&)> is_hd_audio{};
};

// The tests of this build's reviewed packages.
AudioOfferTests product_audio_offer_tests();

candidates::SourceCoverage nvidia_coverage(AudioOfferTests audio = product_audio_offer_tests());

}  // namespace quillet::vendors::nvidia
