#pragma once

// The NVIDIA source check of a scan: for each present NVIDIA GPU identified
// exactly, NVIDIA's public metadata is asked which Game Ready WHQL DCH driver it
// publishes for that product on this Windows release, and the answer becomes
// one download-only offer; one source status summarises the run. The re-check
// runs the whole lookup again for one offer right before its review and
// download, so nothing is downloaded on an answer NVIDIA no longer gives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "downloads/network_policy.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::nvidia {

inline constexpr std::size_t kMaxNvidiaGpus = 4;
inline constexpr std::size_t kNvidiaOfferIdLength = 78;

inline constexpr std::string_view kNvidiaSourceId = "nvidia-official";
inline constexpr std::string_view kNvidiaSourceName = "NVIDIA individual drivers";
inline constexpr std::string_view kVirtualAudioSourceId = "nvidia-virtual-audio";
inline constexpr std::string_view kVirtualAudioSourceName = "NVIDIA Virtual Audio";
inline constexpr std::string_view kVirtualAudioSourceMessage =
    "A reviewed NVIDIA 616.92 bundle contains Virtual Audio 4.92.0.0 for the exact installed USB model. This fixed "
    "reviewed component version is not a latest-version feed. The download stays inert; standalone installation is "
    "not supported.";

inline constexpr std::string_view kDeviceBoundText = "The NVIDIA discovery device bound was exceeded.";
inline constexpr std::string_view kNoNvidiaDeviceText = "No connected NVIDIA display device was found.";
inline constexpr std::string_view kUnidentifiedGpuText =
    "This GPU's exact PCI identity, name or device health is outside the adapter's supported set.";
inline constexpr std::string_view kSelectOfferText = "Select a current NVIDIA driver offer.";
inline constexpr std::string_view kNoLongerConfirmedText =
    "This NVIDIA offer is no longer a confirmed newer or missing driver for the selected device. Check sources "
    "again. ";
inline constexpr std::string_view kDeviceGoneText = "The selected NVIDIA device is no longer present";

// The reviewed audio component offer for one device at a time (Unix seconds), when there is one.
using ComponentOffer = std::function<std::optional<model::VendorUpdateOffer>(const model::Device&, std::uint64_t)>;

// What a lookup reaches beyond the inventory.
struct NvidiaLookupServices {
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
  // Set by another thread to end the requests early.
  const std::atomic<bool>* cancel = nullptr;
  // The HD Audio and Virtual Audio component offers; absent offers none.
  ComponentOffer hd_audio_offer{};
  ComponentOffer virtual_audio_offer{};
};

// Response bodies of one run by their full address; only successes enter.
using NvidiaMetadataCache = std::map<std::string, std::string, std::less<>>;

struct NvidiaLookup {
  std::vector<model::SourceStatus> sources{};
  std::vector<model::VendorUpdateOffer> offers{};
};

Result<std::string> fetch_cached_nvidia_metadata(NvidiaMetadataCache& cache, std::string_view address,
                                                 const NvidiaLookupServices& services);

// Never fails as a whole: every failure shows in the status.
NvidiaLookup lookup_nvidia_driver(const model::Inventory& inventory, const NvidiaLookupServices& services);

// The offer as the lookup gives it now, while it is still downloadable.
Result<model::VendorUpdateOffer> recheck_nvidia_offer(const model::Inventory& inventory, std::string_view offer_id,
                                                      const NvidiaLookupServices& services);

// The first confirmed newer or missing offer with this identifier.
std::optional<model::VendorUpdateOffer> find_confirmed_nvidia_offer(const NvidiaLookup& lookup,
                                                                    std::string_view offer_id);

// For each identifier in order, the first inventory device with that `id`.
Result<std::vector<model::Device>> select_present_nvidia_devices(std::span<const std::string> device_ids,
                                                                 const model::Inventory& inventory);

}  // namespace quillet::vendors::nvidia
