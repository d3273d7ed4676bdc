/*
 * Carries a graphics offer from the user's choice to a package address that may be downloaded. The
 * offer is looked up again in a new check, joined with the licence text and a binding, and then
 * given an identity and a time window. Acceptance is a separate later step that works on the
 * finished review and makes no page request of its own. Each step depends on the one before, and a
 * failure leaves no partly filled review behind.
 */
#include "vendors/amd/amd_graphics_review.h"

#include <algorithm>

#include "base/ascii.h"
#include "vendors/amd/amd_graphics_licence.h"
#include "vendors/amd/amd_package_addresses.h"
#include "vendors/amd/amd_pages.h"
#include "vendors/amd/offer_binding.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::size_t kMaxLicenseTitles = 2;
constexpr std::uint8_t kRandomUuidVersion = 4;

}  // namespace

// Used both when the offer is looked up and again at acceptance, so a review whose offer no longer
// meets these terms is refused.
bool is_actionable_vendor_offer(const model::VendorUpdateOffer& offer) {
  return offer.can_download && !offer.can_install &&
         (offer.version_status == model::version_status::kMissing ||
          offer.version_status == model::version_status::kNewer);
}

// Uses the fetch without a cache, so the text comes from a request made now. The title is checked
// before the agreement is read, which keeps another page's text from being shown as the licence.
Result<std::string> fetch_amd_graphics_license_text(const AmdGraphicsServices& services) {
  auto page = fetch_amd_graphics_page(amd_graphics_license_url(), services.network, services.cancel);
  if (!page) return fail(page.error());
  // The raw title, not its normalised text: the page names itself exactly so.
  auto titles = find_amd_elements(*page, "title", kMaxLicenseTitles);
  if (!titles) return fail(titles.error());
  if (titles->size() != 1 || titles->front() != kAmdLicenseTitle) return fail(kAmdLicenseIdentityText);
  return read_amd_graphics_license_agreement(*page);
}

Result<AmdGraphicsReview> fetch_amd_graphics_license(const model::Inventory& inventory, std::string_view offer_id,
                                                     const AmdGraphicsServices& services) {
  if (!offer_id.starts_with(kAmdGraphicsOfferPrefix)) return fail(kChooseAmdGraphicsOfferText);
  // The length is settled before the rest is tested as hexadecimal, since that test is given a
  // fixed count of digits.
  if (offer_id.size() != kAmdGraphicsOfferIdBytes ||
      !base::is_hex_any_case(offer_id.substr(kAmdGraphicsOfferPrefix.size()),
                             kAmdGraphicsOfferIdBytes - kAmdGraphicsOfferPrefix.size())) {
    return fail(kInvalidAmdGraphicsOfferText);
  }
  // Only the identity is taken from the caller; the offer's contents come from this check. If the
  // check produces no offers, the search below ends in the "no longer a confirmed offer" failure.
  const AmdGraphicsCheck check = read_amd_graphics_page(inventory, services);
  const auto offer = std::ranges::find_if(check.offers, [&](const model::VendorUpdateOffer& candidate) {
    return candidate.id == offer_id && is_actionable_vendor_offer(candidate);
  });
  if (offer == check.offers.end()) return fail(kAmdGraphicsOfferGoneText);
  // Asked for only once the offer is confirmed, so an outdated identity costs no licence request.
  auto licence = fetch_amd_graphics_license_text(services);
  if (!licence) return fail(licence.error());

  AmdGraphicsReview review;
  review.candidates = {amd_graphics_update(*offer)};
  review.offer = *offer;
  review.licence_text = std::move(*licence);
  // Computed from the review's own copies, after they are in place; the local licence text has
  // been moved from by now.
  auto binding = bind_amd_graphics_review(inventory, review.offer, review.licence_text);
  if (!binding) return fail(binding.error());
  review.binding = std::move(*binding);
  return review;
}

Result<AmdGraphicsReview> resolve_amd_graphics_review(const model::Inventory& inventory, std::string_view offer_id,
                                                      const AmdGraphicsServices& services, base::UuidSource& uuids) {
  auto resolved = fetch_amd_graphics_license(inventory, offer_id, services);
  if (!resolved) return resolved;
  // The clock is read after the pages have arrived, so slow requests do not use up the user's time
  // to accept.
  return open_amd_download_review(std::move(*resolved), services.clock.now_unix_seconds(), uuids);
}

Result<std::string> bind_amd_graphics_review(const model::Inventory& inventory, const model::VendorUpdateOffer& offer,
                                             std::string_view licence_text) {
  const std::vector<AmdGraphicsProduct> products = identify_amd_graphics_products(inventory);
  // An offer naming no device or several is treated like one whose device is not found. Device and
  // product name then come from the inventory passed in, not from the offer.
  const auto product = offer.device_ids.size() != 1
                           ? products.end()
                           : std::ranges::find_if(products, [&](const AmdGraphicsProduct& candidate) {
                               return candidate.device.id == offer.device_ids.front();
                             });
  if (product == products.end()) return fail(kAmdGraphicsDeviceChangedText);
  return encode_offer_binding_identity(inventory.machine, product->device, product->product_name, offer, licence_text);
}

Result<downloads::PackageUrl> check_amd_graphics_review_acceptance(const AmdGraphicsReview& review, bool accepted,
                                                                   std::uint64_t now) {
  // Parsed first because the tests below use the value.
  const std::optional<base::UuidBytes> uuid = base::parse_uuid_text(review.id);
  if (!uuid) return fail(kInvalidAmdGraphicsReviewText);
  const model::VendorUpdateOffer& offer = review.offer;
  const bool single_update = review.candidates.size() == 1 && review.candidates[0].id == offer.id &&
                             !review.candidates[0].version && review.candidates[0].source == kAmdGraphicsSourceId &&
                             !review.candidates[0].can_install;
  // The order matters: once created_at <= now and now < expires_at hold, the difference below
  // cannot wrap. For a review created at 1,000 and expiring at 1,600, 1,599 is still inside and
  // 1,600 is not. Formatting the parsed identity again refuses any other spelling of the same
  // UUID.
  const bool current = accepted && review.created_at <= now && now < review.expires_at &&
                       review.expires_at - review.created_at == kAmdReviewSeconds &&
                       base::uuid_version(*uuid) == kRandomUuidVersion && base::format_uuid(*uuid) == review.id &&
                       is_actionable_vendor_offer(offer) && offer.channel == kRadeonRecommendedChannel &&
                       offer.license_url == amd_graphics_license_url() && single_update;
  if (!current) return fail(kAmdGraphicsAcceptanceText);
  // The address is checked against the offered version again here, so acceptance alone does not
  // admit it.
  return amd_graphics_archive_url(offer.package_url, offer.available_version);
}

}  // namespace quillet::vendors::amd
