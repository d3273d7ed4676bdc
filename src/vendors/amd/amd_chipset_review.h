#pragma once

// The review of an AMD Chipset Software download: the chosen offers of a fresh
// chipset check, the one bundle they share and AMD's chipset licence rendered as
// plain text, bound together by a digest that the download recomputes just
// before its transfer. A review lasts ten minutes and needs explicit acceptance.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"
#include "vendors/amd/amd_chipset_source.h"
#include "vendors/amd/amd_download_review.h"

namespace quillet::vendors::amd {

inline constexpr std::size_t kMaxAmdChosenOffers = 20;
inline constexpr std::size_t kMaxAmdOfferIdBytes = 160;
inline constexpr std::size_t kMaxAmdLicenceFragmentBytes = 131'072;
inline constexpr std::size_t kMaxAmdLicenceTags = 4'096;
inline constexpr std::size_t kMaxAmdLicenceDepth = 24;
inline constexpr std::size_t kMinAmdLicenceTextBytes = 8'000;
inline constexpr std::size_t kMaxAmdLicenceTextBytes = 65'536;

inline constexpr std::string_view kAmdChipsetOfferPrefix = "vendor:amd-chipset:";
inline constexpr std::string_view kAmdMetadataUnavailableReviewText =
    "AMD chipset metadata is unavailable. Check sources again.";
inline constexpr std::string_view kAmdChoiceText =
    "Choose between one and twenty distinct current AMD chipset components.";
inline constexpr std::string_view kAmdOfferGoneText =
    "An AMD component is no longer a confirmed newer offer. Scan again.";
inline constexpr std::string_view kAmdIdentityChangedText = "The AMD component identity changed. Scan again.";
inline constexpr std::string_view kAmdAcceptanceText =
    "A current AMD review and explicit license acceptance are required.";

inline constexpr std::string_view kAmdLicenceNotUtf8Text = "The AMD license is not UTF-8.";
inline constexpr std::string_view kAmdLicenceUnconfirmedText = "The AMD chipset license could not be confirmed.";
inline constexpr std::string_view kAmdLicenceUnavailableText = "The AMD chipset license is unavailable.";
inline constexpr std::string_view kAmdLicenceAmbiguousText = "The AMD license is ambiguous.";
inline constexpr std::string_view kAmdLicenceTruncatedText = "The AMD license is truncated.";
inline constexpr std::string_view kAmdLicenceLimitText = "The AMD license exceeds the review limit.";
inline constexpr std::string_view kAmdLicenceMarkupText = "The AMD license contains unsupported markup.";
inline constexpr std::string_view kAmdLicenceMarkupLimitText = "The AMD license markup exceeds the review limit.";
inline constexpr std::string_view kAmdLicenceUnmatchedText = "The AMD license contains unmatched markup.";
inline constexpr std::string_view kAmdLicenceTextInvalidText = "Invalid AMD license text.";
inline constexpr std::string_view kAmdLicenceEntityText = "Invalid AMD license entity.";
inline constexpr std::string_view kAmdLicenceContentText = "The AMD license contains unsupported content.";
inline constexpr std::string_view kAmdLicenceChangedText = "The AMD license markup changed.";
inline constexpr std::string_view kAmdLicenceIncompleteText =
    "The complete AMD chipset license could not be confirmed.";

struct AmdReviewServices {
  AmdChipsetServices check;
  base::UuidSource& uuids;
};

// The agreement of AMD's chipset licence page as plain text, paragraphs apart.
Result<std::string> extract_amd_chipset_license(std::string_view page);

// The bundle for `chosen_ids`, offers of a fresh chipset check, with AMD's
// chipset licence and the binding over both; no identity or window yet.
Result<AmdChipsetReview> read_amd_chipset_license(const model::Inventory& inventory,
                                                  std::span<const std::string> chosen_ids,
                                                  const AmdChipsetServices& services);

// The review the user is shown: the above with a fresh identity and window.
Result<AmdChipsetReview> resolve_amd_chipset_review(const model::Inventory& inventory,
                                                    std::span<const std::string> chosen_ids,
                                                    const AmdReviewServices& services);

// The gate before the transfer: a current review, accepted.
Result<void> check_amd_review_acceptance(const AmdChipsetReview& review, bool accepted, std::uint64_t now);

}  // namespace quillet::vendors::amd
