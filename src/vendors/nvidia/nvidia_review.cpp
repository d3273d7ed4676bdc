/*
 * Turns an offer id into a licence review the user can accept, and later decides whether an
 * acceptance still counts. Building goes step by step, from rechecking the offer and fetching the
 * licence to stamping times, id and binding, and the first failure ends it with that step's error.
 * The acceptance check judges only the review's own contents and does not rebuild the binding, so
 * comparing the binding with the current state is a separate step.
 */
#include "vendors/nvidia/nvidia_review.h"

#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/uuid.h"
#include "json/record.h"
#include "json/writer.h"
#include "vendors/nvidia/nvidia_hosts.h"
#include "vendors/nvidia/nvidia_licence.h"
#include "vendors/nvidia/nvidia_lookup.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::uint8_t kReviewUuidVersion = 4;

}  // namespace

// Hashes one JSON array of four parts: [machine,[device,device],offer,"licence"]. Quoting the
// licence text keeps its own commas and brackets from being read as part boundaries. The order and
// form of the parts belong to the digest, so changing either makes earlier bindings differ.
Result<std::string> nvidia_review_binding(const model::Inventory& inventory, const model::VendorUpdateOffer& offer,
                                          std::string_view licence_text) {
  std::string text = "[";
  text += json::write(inventory.machine);
  // A failed selection ends the binding, so no digest is made over an incomplete device list.
  auto devices = select_present_nvidia_devices(offer.device_ids, inventory);
  if (!devices) return std::unexpected(devices.error());
  text += ",[";
  for (std::size_t i = 0; i < devices->size(); ++i) {
    if (i > 0) text += ',';
    text += json::write((*devices)[i]);
  }
  text += "],";
  // A review made a minute earlier must still bind: the time of the lookup is not what the user saw.
  model::VendorUpdateOffer unstamped = offer;
  unstamped.checked_at = 0;
  text += json::write(unstamped);
  text += ',';
  json::append_quoted(text, licence_text);
  text += ']';
  return base::sha256_hex(text);
}

Result<std::string> fetch_nvidia_licence(const NvidiaReviewSources& lookup) {
  auto page = lookup.fetch_page(hosts::kNvidiaLicenseUrl);
  if (!page) return page;
  return extract_nvidia_license_text(*page);
}

Result<NvidiaDownloadReview> build_nvidia_licence_review(const model::Inventory& inventory, std::string_view offer_id,
                                                         const NvidiaReviewSources& lookup, base::WallClock& clock,
                                                         base::UuidSource& uuids) {
  NvidiaDownloadReview review;
  auto offer = lookup.recheck_offer(inventory, offer_id);
  if (!offer) return std::unexpected(offer.error());
  review.offer = std::move(*offer);
  auto licence = fetch_nvidia_licence(lookup);
  if (!licence) return std::unexpected(licence.error());
  review.license_text = std::move(*licence);
  // Read after both network steps, so a slow lookup does not use up the user's time. A review
  // created at 1000 expires at 1600: it is accepted at 1599 and refused at 1600.
  review.created_at = clock.now_unix_seconds();
  review.expires_at = review.created_at + kNvidiaReviewSeconds;
  auto id = uuids.next_v4();
  if (!id) return std::unexpected(id.error());
  review.id = std::move(*id);
  // Uses the offer and licence now held by the review, because the local results were moved from
  // above.
  auto binding = nvidia_review_binding(inventory, review.offer, review.license_text);
  if (!binding) return std::unexpected(binding.error());
  review.binding = std::move(*binding);
  review.license_url = std::string(hosts::kNvidiaLicenseUrl);
  // The loop is bounded by the constant array, so review.notes must have at least as many places.
  for (std::size_t i = 0; i < kNvidiaReviewNotes.size(); ++i) review.notes[i] = std::string(kNvidiaReviewNotes[i]);
  return review;
}

Result<void> check_nvidia_review_acceptance(const NvidiaDownloadReview& review, bool accepted, std::uint64_t now) {
  const std::optional<base::UuidBytes> uuid = base::parse_uuid_text(review.id);
  if (!uuid) return fail(kInvalidReviewIdentityText);
  // Unsigned subtraction would wrap if the expiry came before the creation. The 0 used then does
  // not let the review pass, since no time is both at or after creation and before such an expiry.
  const std::uint64_t lifetime = review.expires_at < review.created_at ? 0 : review.expires_at - review.created_at;
  const model::VendorUpdateOffer& offer = review.offer;
  // The lifetime limit refuses a stretched expiry: 1000 to 2000 lasts 1000 seconds, over the 600
  // allowed. The id must format back to exactly the same text, so another spelling of the same
  // UUID is refused.
  const bool current = accepted && review.created_at <= now && now < review.expires_at &&
                       lifetime <= kNvidiaReviewSeconds && base::uuid_version(*uuid) == kReviewUuidVersion &&
                       base::format_uuid(*uuid) == review.id && offer.can_download && !offer.can_install &&
                       (offer.version_status == model::version_status::kMissing ||
                        offer.version_status == model::version_status::kNewer) &&
                       review.license_url == hosts::kNvidiaLicenseUrl;
  if (!current) return fail(kAcceptanceRequiredText);
  return {};
}

}  // namespace quillet::vendors::nvidia
