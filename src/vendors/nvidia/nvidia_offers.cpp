/*
 * Sorts an NVIDIA offer into one of three kinds and reads its label, version and driver class from
 * one fixed row for that kind. The label, the displayed version and the candidate's class all go
 * through view_of, which asks kind_of, so they agree for the same offer. The candidate builder
 * takes those two values from the row and copies the rest from the offer or sets it to a constant.
 * No state is kept between calls.
 */
#include "vendors/nvidia/nvidia_offers.h"

#include <string_view>

#include "base/placeholders.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_lookup.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kNotePattern = "{}; {}. Download and publisher verification only. {}";

enum class OfferKind { VirtualAudio, HdAudio, GameReady };

struct KindView {
  std::string_view label;
  // Empty: the offer's own available version.
  std::string_view version;
  std::string_view driver_class;
};

constexpr KindView kVirtualAudioView{"Virtual Audio component · bundle download only", "4.92.0.0", "MEDIA"};
constexpr KindView kHdAudioView{"HDMI / DisplayPort audio · bundle download only", "1.4.6.6", "MEDIA"};
constexpr KindView kGameReadyView{"Game Ready · WHQL", "", "Display"};

// The two audio checks run first because Game Ready is the fallback: an offer that neither check
// recognises gets the Game Ready row, not an error.
OfferKind kind_of(const model::VendorUpdateOffer& offer) {
  if (quillet::vendors::nvidia::is_nvidia_virtual_audio_offer(offer)) return OfferKind::VirtualAudio;
  if (nvidia_offer_is_hd_audio(offer)) return OfferKind::HdAudio;
  return OfferKind::GameReady;
}

// The rows are namespace constants, so the returned reference stays valid after the call.
const KindView& view_of(const model::VendorUpdateOffer& offer) {
  switch (kind_of(offer)) {
    case OfferKind::VirtualAudio: return kVirtualAudioView;
    case OfferKind::HdAudio: return kHdAudioView;
    case OfferKind::GameReady: break;
  }
  return kGameReadyView;
}

}  // namespace

bool nvidia_offer_is_hd_audio(const model::VendorUpdateOffer& offer) {
  return quillet::vendors::nvidia::hd_audio::is_reviewed_offer(offer);
}

std::string nvidia_offer_label(const model::VendorUpdateOffer& offer) { return std::string(view_of(offer).label); }

std::string nvidia_offer_display_version(const model::VendorUpdateOffer& offer) {
  const KindView& view = view_of(offer);
  return view.version.empty() ? offer.available_version : std::string(view.version);
}

model::Update nvidia_offer_to_candidate(const model::VendorUpdateOffer& offer) {
  std::string caveats;
  // Testing the joined text puts one space between caveats and none in front: "A" and "B" become
  // "A B".
  for (const std::string& caveat : offer.caveats) {
    if (!caveats.empty()) caveats += ' ';
    caveats += caveat;
  }
  // Download permission follows the offer, while installing is off for all three kinds. Size 0 and
  // the empty hash carry no package facts.
  return model::Update{.id = offer.id,
                       .title = offer.title,
                       .provider = offer.vendor,
                       .version = nvidia_offer_display_version(offer),
                       .size_bytes = 0,
                       .device_ids = offer.device_ids,
                       .hardware_id = std::nullopt,
                       .driver_class = std::string(view_of(offer).driver_class),
                       .source = std::string(kNvidiaSourceId),
                       .can_download = offer.can_download,
                       .can_install = false,
                       .ignored = false,
                       .package_sha256 = std::nullopt,
                       .note = base::fill_placeholders(kNotePattern, {offer.channel, offer.version_status, caveats})};
}

}  // namespace quillet::vendors::nvidia
