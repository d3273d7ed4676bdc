/*
 * Runs the NVIDIA lookup for one scan and sorts its result into the answer the scan expects. The
 * check lends the scan's clock and cancel flag to the lookup, then hands the result to
 * nvidia_source_answer.
 */
#include "vendors/nvidia/nvidia_scan_source.h"

#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_offers.h"

namespace quillet::vendors::nvidia {

// Three offers of which one is newer give three version checks but one candidate, so a device that
// is up to date still counts as checked.
sources::SourceAnswer nvidia_source_answer(const NvidiaLookup& lookup) {
  sources::SourceAnswer answer;
  answer.rows = lookup.sources;
  answer.version_checks = lookup.offers;
  for (const model::VendorUpdateOffer& offer : lookup.offers) {
    if (offer.version_status == model::version_status::kNewer ||
        offer.version_status == model::version_status::kMissing) {
      answer.offers.push_back(nvidia_offer_to_candidate(offer));
    }
  }
  return answer;
}

sources::SourceAnswer NvidiaScanSource::check(const model::Inventory& inventory,
                                              const sources::SourceCheckContext& context) {
  const NvidiaLookupServices services{
      .network = network_,
      .clock = context.clock,
      .cancel = &context.cancel.flag(),
      .hd_audio_offer = [](const model::Device& device,
                           std::uint64_t now) { return quillet::vendors::nvidia::nvidia_hd_audio_offer(device, now); },
      .virtual_audio_offer =
          [](const model::Device& device, std::uint64_t now) {
            return quillet::vendors::nvidia::nvidia_virtual_audio_offer(device, now);
          }};
  return nvidia_source_answer(lookup_nvidia_driver(inventory, services));
}

}  // namespace quillet::vendors::nvidia
