/*
 * Finds driver offers for the NVIDIA GPUs in an inventory and reports how the search went. For
 * each GPU, names are turned into identifiers through lookup lists, and those identifiers form the
 * driver query; the answers share one cache per run. Failures do not abort a lookup: they end up
 * in the status and message of the GPU source row. Audio offers are added after the GPU offers are
 * counted. The recheck repeats the whole lookup and accepts an offer only if it turns up again.
 */
#include "vendors/nvidia/nvidia_lookup.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/placeholders.h"
#include "vendors/nvidia/geforce_identity.h"
#include "vendors/nvidia/nvidia_answers.h"
#include "vendors/nvidia/nvidia_metadata_request.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::uint32_t kSeriesListType = 2;
constexpr std::uint32_t kProductListType = 3;
constexpr std::uint32_t kOsListType = 4;
constexpr std::uint32_t kGeForceParent = 1;

// The eight placeholders are filled by position in summary(), so the wording and the argument list
// must change together.
constexpr std::string_view kSummaryPattern =
    "{}/{} connected NVIDIA GPU configurations checked against the official Game Ready source: {} newer, {} same "
    "version, {} older offers, {} for GPUs without an NVIDIA driver, {} incomparable versions and {} without an "
    "offer. These comparisons cover this channel only. AMD, Intel, motherboard, RTX 20-series notebook, Studio and "
    "beta coverage is not provided by this adapter.";

// A GPU counts as answered when its query succeeded, even if no offer came back.
struct Counters {
  std::size_t selected = 0;
  std::size_t answered = 0;
  // GPU offers per `LookupState`, in the order of the summary: newer, same, older, missing, unknown.
  std::array<std::size_t, 5> states{};
};

// A status's position here is its index in Counters::states and thereby its place in the summary:
// kOlder is at 2, so it is counted in states[2] and shown by the fifth placeholder. Reordering one
// without the others would mislabel the counts.
constexpr std::array<std::string_view, 5> kStateOrder{model::version_status::kNewer, model::version_status::kSame,
                                                      model::version_status::kOlder, model::version_status::kMissing,
                                                      model::version_status::kUnknown};

// A lookup list's identifier for one name, through the run's cache.
Result<std::uint32_t> lookup_identifier(NvidiaMetadataCache& cache, const NvidiaLookupServices& services,
                                        std::uint32_t type_id, std::uint32_t parent_id, std::string_view wanted) {
  // The address doubles as the cache key, so GPUs of the same series share one copy of each list.
  auto body = fetch_cached_nvidia_metadata(cache, nvidia_lookup_list_address(type_id, parent_id), services);
  if (!body) return fail(body.error());
  return parse_lookup_values(*body, wanted);
}

// One GPU through the lookup lists and the driver query: an offer, no offer, or a failure.
Result<std::optional<model::VendorUpdateOffer>> check_gpu(NvidiaMetadataCache& cache,
                                                          const NvidiaLookupServices& services,
                                                          const model::Device& device, std::string_view os_name) {
  const auto gpu = geforce_name_for_device(device);
  if (!gpu) return fail(kUnidentifiedGpuText);
  // The series must be resolved first, because its identifier is the parent of both the product
  // list and the operating system list. All three identifiers then go into the driver address. The
  // first step that fails ends the check for this GPU.
  auto psid = lookup_identifier(cache, services, kSeriesListType, kGeForceParent, gpu->series_name);
  if (!psid) return fail(psid.error());
  auto pfid = lookup_identifier(cache, services, kProductListType, *psid, gpu->product_name);
  if (!pfid) return fail(pfid.error());
  auto os_id = lookup_identifier(cache, services, kOsListType, *psid, os_name);
  if (!os_id) return fail(os_id.error());
  const std::string address = nvidia_driver_service_address(*psid, *pfid, *os_id);
  auto body = fetch_cached_nvidia_metadata(cache, address, services);
  if (!body) return fail(body.error());
  return parse_nvidia_driver_answer(*body, DriverQuery{.device = device,
                                                       .gpu = *gpu,
                                                       .os_name = os_name,
                                                       .address = address,
                                                       .psid = *psid,
                                                       .pfid = *pfid,
                                                       .os_id = *os_id,
                                                       .checked_at = services.clock.now_unix_seconds()});
}

// The run's `NvidiaSourceState`.
std::string_view source_state(const Counters& counters, bool failed) {
  // With two GPUs, one answered and one failed gives partial. None answered gives error, also when
  // the device limits stopped the queries. No GPU selected gives unsupported.
  if (counters.answered > 0) return failed ? model::source_status::kPartial : model::source_status::kChecked;
  return counters.selected > 0 ? model::source_status::kError : model::source_status::kUnsupported;
}

std::string summary(const Counters& counters, std::size_t offers, const std::vector<std::string>& failures) {
  // Three answers with two offers leave one without. The comparison keeps the unsigned subtraction
  // from wrapping.
  const std::size_t without_offer = counters.answered > offers ? counters.answered - offers : 0;
  using std::to_string;
  std::string message = base::fill_placeholders(
      kSummaryPattern, {to_string(counters.answered), to_string(counters.selected), to_string(counters.states[0]),
                        to_string(counters.states[1]), to_string(counters.states[2]), to_string(counters.states[3]),
                        to_string(counters.states[4]), to_string(without_offer)});
  // Only the first failure is shown, so one message stands for all when several GPUs fail.
  if (!failures.empty()) message += " " + failures.front();
  return message;
}

bool is_offer_id(std::string_view id) {
  return id.size() == kNvidiaOfferIdLength && id.starts_with(kNvidiaOfferIdPrefix) &&
         base::is_hex_any_case(id.substr(kNvidiaOfferIdPrefix.size()),
                               kNvidiaOfferIdLength - kNvidiaOfferIdPrefix.size());
}

}  // namespace

// Only successful bodies are stored. A failed request is therefore tried again when the next GPU
// needs the same address, while a repeated success costs no request.
Result<std::string> fetch_cached_nvidia_metadata(NvidiaMetadataCache& cache, std::string_view address,
                                                 const NvidiaLookupServices& services) {
  if (const auto found = cache.find(address); found != cache.end()) return found->second;
  auto body = request_nvidia_driver_lookup(address, services.network, services.cancel);
  if (!body) return fail(body.error());
  cache.emplace(std::string(address), *body);
  return body;
}

// Returns a result in every case, with the GPU source row first in sources; recheck_nvidia_offer
// relies on that position for its error text.
NvidiaLookup lookup_nvidia_driver(const model::Inventory& inventory, const NvidiaLookupServices& services) {
  const std::uint64_t started = services.clock.now_unix_seconds();
  std::vector<const model::Device*> gpus;
  for (const model::Device& device : inventory.devices) {
    if (check_gpu_identity(device)) gpus.push_back(&device);
  }
  Counters counters;
  counters.selected = gpus.size();
  std::vector<std::string> failures;
  NvidiaLookup lookup;
  // The checks run from cheapest to dearest, and each failing one leaves a single reason and sends
  // no GPU query. Too many devices is tested first, so it is reported even when no GPU was found.
  if (inventory.devices.size() > kMaxNvidiaInventoryDevices || gpus.size() > kMaxNvidiaGpus) {
    failures.emplace_back(kDeviceBoundText);
  } else if (gpus.empty()) {
    failures.emplace_back(kNoNvidiaDeviceText);
  } else if (auto os_name = nvidia_os_name_for_build(inventory); !os_name) {
    failures.push_back(os_name.error().text);
  } else {
    // The cache lives for this run only, so a later recheck fetches fresh answers.
    NvidiaMetadataCache cache;
    for (const model::Device* device : gpus) {
      auto answer = check_gpu(cache, services, *device, *os_name);
      // One GPU's failure is recorded and the loop goes on, so the others can still receive
      // offers.
      if (!answer) {
        failures.push_back(answer.error().text);
        continue;
      }
      ++counters.answered;
      if (*answer) lookup.offers.push_back(std::move(**answer));
    }
  }
  // Counting must come before the audio offers are appended, otherwise they would enter the GPU
  // figures. A status outside kStateOrder is left uncounted.
  for (const model::VendorUpdateOffer& offer : lookup.offers) {
    const auto state = std::ranges::find(kStateOrder, offer.version_status);
    if (state != kStateOrder.end()) ++counters.states[static_cast<std::size_t>(state - kStateOrder.begin())];
  }
  lookup.sources.push_back(model::SourceStatus{.id = std::string(kNvidiaSourceId),
                                               .name = std::string(kNvidiaSourceName),
                                               .status = std::string(source_state(counters, !failures.empty())),
                                               .message = summary(counters, lookup.offers.size(), failures),
                                               .checked_at = started});

  // An unset callback turns this step off. Its offers get no source row of their own.
  if (services.hd_audio_offer && reviewed_geforce_models(inventory)) {
    const std::uint64_t now = services.clock.now_unix_seconds();
    for (const model::Device& device : inventory.devices) {
      if (auto offer = services.hd_audio_offer(device, now)) lookup.offers.push_back(std::move(*offer));
    }
  }
  // Does not depend on the GPU queries having succeeded, but repeats the device limit and the
  // operating system test, since the chain above may have stopped before reaching them.
  if (services.virtual_audio_offer && inventory.devices.size() <= kMaxNvidiaInventoryDevices &&
      nvidia_os_name_for_build(inventory)) {
    std::vector<model::VendorUpdateOffer> components;
    const std::uint64_t now = services.clock.now_unix_seconds();
    for (const model::Device& device : inventory.devices) {
      if (auto offer = services.virtual_audio_offer(device, now)) components.push_back(std::move(*offer));
    }
    // The extra source row appears only when there is at least one offer to go with it.
    if (!components.empty()) {
      lookup.sources.push_back(model::SourceStatus{.id = std::string(kVirtualAudioSourceId),
                                                   .name = std::string(kVirtualAudioSourceName),
                                                   .status = std::string(model::source_status::kChecked),
                                                   .message = std::string(kVirtualAudioSourceMessage),
                                                   .checked_at = services.clock.now_unix_seconds()});
      std::ranges::move(components, std::back_inserter(lookup.offers));
    }
  }
  return lookup;
}

// A matching id is not enough: the offer must be downloadable and either newer or for a device
// without a driver. Offers of the same, an older or an incomparable version yield nullopt.
std::optional<model::VendorUpdateOffer> find_confirmed_nvidia_offer(const NvidiaLookup& lookup,
                                                                    std::string_view offer_id) {
  for (const model::VendorUpdateOffer& offer : lookup.offers) {
    if (offer.id == offer_id && offer.can_download &&
        (offer.version_status == model::version_status::kMissing ||
         offer.version_status == model::version_status::kNewer)) {
      return offer;
    }
  }
  return std::nullopt;
}

Result<model::VendorUpdateOffer> recheck_nvidia_offer(const model::Inventory& inventory, std::string_view offer_id,
                                                      const NvidiaLookupServices& services) {
  // The shape of the id is tested first, so a malformed one is refused without any network
  // request.
  if (!is_offer_id(offer_id)) return fail(kSelectOfferText);
  const NvidiaLookup lookup = lookup_nvidia_driver(inventory, services);
  if (auto offer = find_confirmed_nvidia_offer(lookup, offer_id)) return *offer;
  std::string text(kNoLongerConfirmedText);
  // The first source row is the GPU one, so its summary explains why the offer was not found
  // again.
  if (!lookup.sources.empty()) text += lookup.sources.front().message;
  return fail(text);
}

// Returns copies in the order of device_ids, not of the inventory. A repeated id gives a repeated
// device, an empty list gives an empty result, and a single absent id fails the whole selection.
Result<std::vector<model::Device>> select_present_nvidia_devices(std::span<const std::string> device_ids,
                                                                 const model::Inventory& inventory) {
  std::vector<model::Device> selected;
  for (const std::string& id : device_ids) {
    const auto found = std::ranges::find(inventory.devices, id, &model::Device::id);
    if (found == inventory.devices.end()) return fail(ErrorKind::not_found, kDeviceGoneText);
    selected.push_back(*found);
  }
  return selected;
}

}  // namespace quillet::vendors::nvidia
