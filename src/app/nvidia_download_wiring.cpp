/*
 * Assembles the services behind an NVIDIA download: the offer recheck, the page fetch, the offer
 * rules, the inventory and the vendor transfer. The constructor makes the transfer with the audio
 * bundle checks first, then builds the operations over it. The closures hold references to the
 * Windows services, the clock and the network policy, so nothing is looked up until an operation
 * calls them.
 */
#include "app/nvidia_download_wiring.h"

#include "app/source_registrations.h"
#include "downloads/network_policy.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_bundle_transfer_checks.h"
#include "vendors/nvidia/nvidia_lookup.h"
#include "vendors/nvidia/nvidia_metadata_request.h"
#include "vendors/nvidia/nvidia_offers.h"

namespace quillet::app {
namespace {

vendors::nvidia::NvidiaDownloadServices nvidia_download_services(engine::WindowsScanServices& windows,
                                                                 base::WallClock& clock,
                                                                 package_library::VendorServices& vendor) {
  // The closures below capture this reference and run after the function has returned, so it must
  // not become a local copy.
  const downloads::NetworkPolicy& network = downloads::production_network_policy();
  return vendors::nvidia::NvidiaDownloadServices{
      .lookup = {.recheck_offer =
                     [&network, &clock](const model::Inventory& inventory, std::string_view offer_id) {
                       // Built for each recheck and gone when it returns. The two audio closures
                       // capture nothing and receive the time as an argument.
                       const vendors::nvidia::NvidiaLookupServices services{
                           .network = network,
                           .clock = clock,
                           .hd_audio_offer =
                               [](const model::Device& device, std::uint64_t now) {
                                 return vendors::nvidia::nvidia_hd_audio_offer(device, now);
                               },
                           .virtual_audio_offer =
                               [](const model::Device& device, std::uint64_t now) {
                                 return vendors::nvidia::nvidia_virtual_audio_offer(device, now);
                               }};
                       return vendors::nvidia::recheck_nvidia_offer(inventory, offer_id, services);
                     },
                 .fetch_page =
                     [&network](std::string_view address) {
                       // Goes through the same network policy as the recheck, so both requests
                       // fall under one set of rules.
                       return vendors::nvidia::request_nvidia_driver_lookup(address, network);
                     }},
      .rules = {.to_candidate = vendors::nvidia::nvidia_offer_to_candidate,
                .label = vendors::nvidia::nvidia_offer_label,
                .display_version = vendors::nvidia::nvidia_offer_display_version,
                .check_package_digest =
                    [](const model::VendorUpdateOffer& offer) {
                      return vendors::nvidia::check_audio_bundle_digest(offer);
                    }},
      .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
      .vendor = &vendor};
}

}  // namespace

// The transfer's audio bundle checks get their own inventory closure, separate from the one the
// operations use, so each reads the devices when it needs them. vendor_ and clock_ are declared
// before operations_, which keeps pointers to them.
NvidiaDownloadWiring::NvidiaDownloadWiring(engine::WindowsScanServices& windows)
    : vendor_(downloads::production_network_policy(), product_package_sources(),
              vendors::nvidia::audio_bundle_checks(
                  {.collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); }})),
      operations_(nvidia_download_services(windows, clock_, vendor_)) {}

}  // namespace quillet::app
