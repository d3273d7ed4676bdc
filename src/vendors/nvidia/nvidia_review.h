#pragma once

// The NVIDIA download review: the rechecked offer, the current licence text and
// four fixed notes, bound by a digest to this PC, the offer's present devices
// and that text, and valid for 600 seconds. The download rebuilds the binding
// from the current state and goes ahead only when it is unchanged and the
// user accepted this very review.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::nvidia {

inline constexpr std::uint64_t kNvidiaReviewSeconds = 600;

inline constexpr std::array<std::string_view, 4> kNvidiaReviewNotes = {
    "Download and signature verification only. This app will not run the NVIDIA installer or change any driver.",
    "Read and explicitly accept the NVIDIA driver license before download. Its current text and exact package "
    "metadata are rechecked before transfer.",
    "The advertised size is rounded. The transfer requires a declared exact HTTP length and is limited to 2 GiB; a "
    "failed or cancelled transfer is never accepted as verified.",
    "The signature identifies the publisher; it does not establish individual INF compatibility, OEM suitability or "
    "absence of vulnerabilities.",
};

inline constexpr std::string_view kInvalidReviewIdentityText = "Invalid NVIDIA review identity";
inline constexpr std::string_view kAcceptanceRequiredText =
    "A current backend NVIDIA download review and explicit license acceptance are required.";
inline constexpr std::string_view kReviewChangedText =
    "The NVIDIA package, connected device state or license changed after review. Review it again; no package was "
    "downloaded.";

// Held in memory only; it owns its texts and a copy of the offer.
struct NvidiaDownloadReview {
  std::string id{};
  model::VendorUpdateOffer offer{};
  std::string license_text{};
  std::string license_url{};
  std::array<std::string, 4> notes{};
  // 64 lower-case hexadecimal digits.
  std::string binding{};
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
};

// What the review takes from the NVIDIA lookup, wired to the source's own
// functions by the application and to fixtures by the tests.
struct NvidiaReviewSources {
  // recheck_nvidia_offer: the offer as NVIDIA's lookup gives it now, while it is
  // still a confirmed newer or missing driver.
  std::function<Result<model::VendorUpdateOffer>(const model::Inventory& inventory, std::string_view offer_id)>
      recheck_offer{};
  // request_nvidia_driver_lookup (nvidia_metadata_request.h): the bounded GET of an NVIDIA page.
  std::function<Result<std::string>(std::string_view address)> fetch_page{};
};

// The offer's devices in the inventory, in the offer's order, bound with the
// machine, the offer (its check time left out) and the licence text.
Result<std::string> nvidia_review_binding(const model::Inventory& inventory, const model::VendorUpdateOffer& offer,
                                          std::string_view licence_text);

// The same binding under the name the download step knows it by.
inline Result<std::string> resolve_nvidia_offer_devices(const model::Inventory& inventory,
                                                        const model::VendorUpdateOffer& offer,
                                                        std::string_view licence_text) {
  return nvidia_review_binding(inventory, offer, licence_text);
}

// The licence page's current text.
Result<std::string> fetch_nvidia_licence(const NvidiaReviewSources& lookup);

Result<NvidiaDownloadReview> build_nvidia_licence_review(const model::Inventory& inventory, std::string_view offer_id,
                                                         const NvidiaReviewSources& lookup, base::WallClock& clock,
                                                         base::UuidSource& uuids);

Result<void> check_nvidia_review_acceptance(const NvidiaDownloadReview& review, bool accepted, std::uint64_t now);

}  // namespace quillet::vendors::nvidia
