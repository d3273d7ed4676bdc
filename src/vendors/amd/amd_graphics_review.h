#pragma once

// The review an AMD graphics package download needs: the offer confirmed again
// against AMD's current pages, AMD's licence with its Adrenalin supplemental
// terms, and a digest binding the review to this package, device, machine and
// licence text. The download goes ahead only with the user's explicit
// acceptance within ten minutes and an unchanged binding.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/package_hosts.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"
#include "vendors/amd/amd_download_review.h"
#include "vendors/amd/amd_graphics.h"

namespace quillet::vendors::amd {

inline constexpr std::size_t kAmdGraphicsOfferIdBytes = 84;

inline constexpr std::string_view kChooseAmdGraphicsOfferText = "Choose a current AMD graphics offer";
inline constexpr std::string_view kInvalidAmdGraphicsOfferText = "Invalid AMD graphics offer identity";
inline constexpr std::string_view kAmdGraphicsOfferGoneText =
    "This AMD graphics package is no longer a confirmed offer. Scan again.";
inline constexpr std::string_view kInvalidAmdGraphicsReviewText = "Invalid AMD graphics review identity";
inline constexpr std::string_view kAmdGraphicsAcceptanceText =
    "A current AMD graphics review and explicit license acceptance are required";

// Downloadable, not installable, and newer or replacing a missing driver.
bool is_actionable_vendor_offer(const model::VendorUpdateOffer& offer);

// The licence text of AMD's current licence page.
Result<std::string> fetch_amd_graphics_license_text(const AmdGraphicsServices& services);

// The offer `offer_id` confirmed by a fresh check, with AMD's current licence
// and the binding over both; no identity or window yet.
Result<AmdGraphicsReview> fetch_amd_graphics_license(const model::Inventory& inventory, std::string_view offer_id,
                                                     const AmdGraphicsServices& services);

// The review the user is shown: the above with a fresh identity and window.
Result<AmdGraphicsReview> resolve_amd_graphics_review(const model::Inventory& inventory, std::string_view offer_id,
                                                      const AmdGraphicsServices& services, base::UuidSource& uuids);

Result<std::string> bind_amd_graphics_review(const model::Inventory& inventory, const model::VendorUpdateOffer& offer,
                                             std::string_view licence_text);

// The parsed package address of a review the user accepted while it is current.
Result<downloads::PackageUrl> check_amd_graphics_review_acceptance(const AmdGraphicsReview& review, bool accepted,
                                                                   std::uint64_t now);

}  // namespace quillet::vendors::amd
