/*
 * Supplies the callbacks through which NVIDIA offers and devices enter a scan's coverage. Game
 * Ready offers count as version checks outright, while audio offers must first be matched to a
 * present, working device whose installed driver is older than a fixed limit. Display devices are
 * claimed by their ID prefix, and the totals are drawn from the offers whose version status is the
 * same.
 */
#include "vendors/nvidia/nvidia_coverage.h"

#include "base/ascii.h"
#include "candidates/driver_version.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_offers.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kNvidiaDisplayPrefix = "PCI\\VEN_10DE&";
constexpr std::string_view kNvidiaVendorText = "NVIDIA";

// Older installed audio drivers than these are the ones the reviewed components replace.
constexpr candidates::DriverVersion kVirtualAudioReplacedBelow{4, 92, 0, 0};
constexpr candidates::DriverVersion kHdAudioReplacedBelow{1, 4, 6, 6};

// The offer must name exactly one device and be download-only. The device must be present, of
// class "media" and without a problem code; any other case gives false.
bool is_audio_check(const AudioOfferTests& audio, const candidates::PresentDeviceMap& present,
                    const model::VendorUpdateOffer& offer) {
  const bool virtual_audio = audio.is_virtual_audio(offer);
  if (!virtual_audio && !audio.is_hd_audio(offer)) return false;
  if (offer.device_ids.size() != 1 || offer.can_install) return false;
  const model::Device* device = candidates::find_present(present, offer.device_ids.front());
  if (!device || !base::equal_ignore_ascii_case(device->device_class, "media") || device->problem_code != 0) {
    return false;
  }
  // The offer's recorded version must still be the text the device reports, so an offer made for
  // an earlier driver state does not count.
  if (!device->driver_version || !offer.installed_version || *device->driver_version != *offer.installed_version) {
    return false;
  }
  const auto installed = candidates::parse_driver_version(*device->driver_version);
  return installed && *installed < (virtual_audio ? kVirtualAudioReplacedBelow : kHdAudioReplacedBelow);
}

}  // namespace

AudioOfferTests product_audio_offer_tests() {
  return {
      .is_virtual_audio = [](const model::VendorUpdateOffer& offer) { return is_nvidia_virtual_audio_offer(offer); },
      .is_hd_audio = nvidia_offer_is_hd_audio};
}

// The audio tests are moved into the returned callback, so the result does not depend on the
// caller's copy. Both functions in `audio` must be set, as they are called without a test.
candidates::SourceCoverage nvidia_coverage(AudioOfferTests audio) {
  return {.counts_as_version_check =
              [audio = std::move(audio)](const candidates::PresentDeviceMap& present,
                                         const model::VendorUpdateOffer& offer) {
                if (offer.vendor == kNvidiaVendorText && offer.channel == kGameReadyChannel) return true;
                return is_audio_check(audio, present, offer);
              },
          .claims_device =
              [](const model::Device& device) {
                return candidates::is_display_with_id_prefix(device, kNvidiaDisplayPrefix);
              },
          .add_totals =
              [](const candidates::PresentDeviceMap& present, std::span<const model::VendorUpdateOffer* const> checks,
                 model::InventoryCoverage& coverage) {
                // One collection gathers the keys from every matching offer, so the total comes
                // from devices and not from the number of offers.
                candidates::DeviceKeys same;
                for (const model::VendorUpdateOffer* offer : checks) {
                  if (offer->channel == kGameReadyChannel && offer->version_status == model::version_status::kSame) {
                    candidates::add_present(present, offer->device_ids, same);
                  }
                }
                coverage.nvidia_same_version_devices = same.size();
              }};
}

}  // namespace quillet::vendors::nvidia
