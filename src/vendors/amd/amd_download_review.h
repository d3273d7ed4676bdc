#pragma once

// The record both AMD download reviews keep, the chipset bundle's and the
// graphics package's: what the user was shown, the licence they accept and the
// binding the transfer recomputes, valid for ten minutes from a fresh identity.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::amd {

inline constexpr std::uint64_t kAmdReviewSeconds = 600;

// One reviewed AMD download; its licence text (licenceText) is the licence the
// user accepts with it.
struct AmdDownloadReview {
  // A version-4 UUID in canonical lower-case form; the plan carries it.
  std::string id{};
  // The offered updates the review covers, in the order chosen.
  std::vector<model::Update> candidates{};
  // The one download that carries them.
  model::VendorUpdateOffer offer{};
  std::string licence_text{};
  // 64 lower-case hexadecimal digits.
  std::string binding{};
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
};

// The names each source gives the same record.
using AmdChipsetReview = AmdDownloadReview;
using AmdGraphicsReview = AmdDownloadReview;

// What a source resolved, given a fresh identity and its window from `now`.
inline Result<AmdDownloadReview> open_amd_download_review(AmdDownloadReview resolved, std::uint64_t now,
                                                          base::UuidSource& uuids) {
  auto id = uuids.next_v4();
  if (!id) return fail(id.error());
  resolved.id = std::move(*id);
  resolved.created_at = now;
  resolved.expires_at = now + kAmdReviewSeconds;
  return resolved;
}

}  // namespace quillet::vendors::amd
