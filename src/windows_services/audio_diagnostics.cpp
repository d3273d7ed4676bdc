/*
 * Walks the playback endpoints and then the recording endpoints through the platform audio
 * interfaces and turns their answers into a diagnostics record. diagnose_audio_endpoints enters
 * COM, opens one enumerator and calls read_flow for one flow after the other; both calls append to
 * the same AudioCensus, so an index stored in a default refers to the combined endpoint list.
 * collect_audio_diagnostics moves that census into its answer, then adds a finding per endpoint,
 * the findings about defaults, the fixed limitations and the time. Failing to list or open
 * endpoints ends the run with an error, while an unreadable name, volume, state or default is kept
 * as a gap.
 */
#include "windows_services/audio_diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "windows_services/diagnostic_labels.h"

namespace quillet::windows_services {
namespace {

using model::AudioDefaultStatus;
using model::AudioEndpointState;
using model::AudioFlow;
using model::AudioRole;
using model::DiagnosticFinding;
using platform::HResult;

constexpr std::string_view kAudioLimitations[] = {
    "No audio was played or recorded. Sound quality, microphone access, application routing, per-session mute and "
    "physical hardware were not tested.",
    "Endpoint controls do not establish the output of exclusive-mode applications or external amplifiers. Driver "
    "currency and driver faults cannot be inferred from these observations.",
    "This is a session-local snapshot. Devices and settings can change while it is collected; missing values mean "
    "unavailable, not disabled or zero.",
};

constexpr std::string_view kAudioNameGapText = "The endpoint friendly name was unavailable or exceeded the text limit.";
constexpr std::string_view kAudioVolumeGapText =
    "Some endpoint volume controls were unavailable. Missing values do not mean unmuted or zero volume.";

constexpr AudioRole kAudioRoles[] = {AudioRole::Console, AudioRole::Multimedia, AudioRole::Communications};

// The top bit of an HRESULT marks failure, so a nonzero success code such as 0x00000001 (S_FALSE)
// passes as success.
bool hresult_failed(HResult result) { return (result & 0x8000'0000U) != 0; }

std::string hresult_text(HResult result) {
  // Room for eight hexadecimal digits and the terminating zero; the padding turns 0x5 into
  // 00000005.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(result));
  return digits;
}

std::unexpected<Error> audio_step_failed(std::string_view step, HResult result) {
  return fail(ErrorKind::unavailable, std::string(step) + " failed (Windows HRESULT 0x" + hresult_text(result) + ").");
}

// Covers a call that reports success but leaves its pointer null, so callers test the pointer as
// well as the result before they use it.
std::unexpected<Error> audio_step_without_interface(std::string_view step) {
  return fail(ErrorKind::unavailable, std::string(step) + " returned no interface.");
}

// Leaves the apartment at the end only when this census entered it.
class ComApartment {
 public:
  // Any successful initialization has to be balanced, including S_FALSE for a thread already in
  // COM. A failed one must not be, even when the caller carries on after it.
  ComApartment(platform::AudioSystem& system, HResult result) : system_(system), entered_(!hresult_failed(result)) {}
  // A copy would call uninitialize a second time for a single entry.
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (entered_) system_.uninitialize();
  }

 private:
  platform::AudioSystem& system_;
  bool entered_;
};

// The units before the terminating zero, or nothing when there are none or no
// zero comes within the bound.
std::optional<std::u16string> terminated_text(const std::u16string& units) {
  // Cutting to the bound before searching means a zero further on is not found. With 1,024 units
  // the longest accepted text is 1,023 units plus its zero.
  const auto bounded = std::u16string_view(units).substr(0, kMaxAudioTextUnits);
  const std::size_t end = bounded.find(u'\0');
  if (end == std::u16string_view::npos || end == 0) return std::nullopt;
  return std::u16string(bounded.substr(0, end));
}

// A failed call, an empty identifier and an unterminated one all give nullopt, which read_flow
// treats as an endpoint that no default can be matched to.
std::optional<std::u16string> device_id(platform::AudioDevice& device) {
  std::u16string units;
  if (hresult_failed(device.id(units))) return std::nullopt;
  return terminated_text(units);
}

AudioEndpointState endpoint_state(platform::AudioDevice& device) {
  std::uint32_t state = 0;
  // An unreadable state becomes Unknown instead of an error, so one bad endpoint does not end the
  // census.
  if (hresult_failed(device.state(state))) return AudioEndpointState::Unknown;
  // The whole value is compared, not single bits, so a combination of states ends up as Unknown.
  switch (state) {
    case platform::kDeviceStateActive: return AudioEndpointState::Active;
    case platform::kDeviceStateDisabled: return AudioEndpointState::Disabled;
    case platform::kDeviceStateNotPresent: return AudioEndpointState::NotPresent;
    case platform::kDeviceStateUnplugged: return AudioEndpointState::Unplugged;
    default: return AudioEndpointState::Unknown;
  }
}

// Mute and volume are read independently: if one fails, the other is still kept. Whatever could
// not be read stays unset in the endpoint.
void read_volume_controls(platform::AudioDevice& device, model::AudioEndpoint& endpoint) {
  std::unique_ptr<platform::AudioEndpointVolume> volume;
  if (!hresult_failed(device.activate_volume(volume)) && volume) {
    bool muted = false;
    if (!hresult_failed(volume->mute(muted))) endpoint.muted = muted;
    float scalar = 0;
    // A value outside 0 to 1, or one that is not a number, is treated as unavailable and is not
    // clamped. A scalar of 0.25 is stored as 25 percent.
    if (!hresult_failed(volume->master_volume_scalar(scalar)) && std::isfinite(scalar) && scalar >= 0.0F &&
        scalar <= 1.0F) {
      endpoint.volume_percent = static_cast<double>(scalar) * 100.0;
    }
  }
  // These test whether a value is present, not what it is: unmuted or 0 percent counts as read.
  // The text is added once even when both values are missing.
  if (!endpoint.muted || !endpoint.volume_percent) endpoint.limitations.emplace_back(kAudioVolumeGapText);
}

std::string endpoint_label(platform::AudioDevice& device) {
  std::uint16_t variant_type = 0;
  std::u16string units;
  // Only a wide-string property is accepted; another variant type gives the same empty label as a
  // failed call, and read_flow then makes up a name.
  if (hresult_failed(device.friendly_name(variant_type, units)) || variant_type != platform::kVariantWideString) {
    return {};
  }
  const auto text = terminated_text(units);
  return text ? clean_device_label(*text, kMaxAudioNameCharacters) : std::string();
}

platform::AudioDataFlow platform_flow(AudioFlow flow) {
  return flow == AudioFlow::Render ? platform::AudioDataFlow::render : platform::AudioDataFlow::capture;
}

platform::AudioDeviceRole platform_role(AudioRole role) {
  switch (role) {
    case AudioRole::Console: return platform::AudioDeviceRole::console;
    case AudioRole::Multimedia: return platform::AudioDeviceRole::multimedia;
    case AudioRole::Communications: return platform::AudioDeviceRole::communications;
  }
  // The switch covers every role in kAudioRoles; this return serves a value outside the cases
  // above.
  return platform::AudioDeviceRole::console;
}

// One flow's endpoints, with the identifiers by which its defaults are matched.
Result<void> read_flow(platform::AudioDeviceEnumerator& enumerator, AudioFlow flow, AudioCensus& census) {
  std::unique_ptr<platform::AudioDeviceCollection> collection;
  if (const HResult result = enumerator.endpoints(platform_flow(flow), collection); hresult_failed(result)) {
    return audio_step_failed("Enumerating audio endpoints", result);
  }
  if (!collection) return audio_step_without_interface("Enumerating audio endpoints");
  std::uint32_t count = 0;
  if (const HResult result = collection->count(count); hresult_failed(result)) {
    return fail(ErrorKind::unavailable, "Audio endpoint count could not be read (0x" + hresult_text(result) + ").");
  }
  // Checked before this flow's endpoints are opened, and over both flows together: 200 playback
  // and 57 recording endpoints make 257 and are refused. Testing count alone first also keeps the
  // sum from wrapping where size_t has 32 bits.
  if (count > kMaxAudioEndpoints || census.endpoints.size() + count > kMaxAudioEndpoints) {
    return fail(ErrorKind::invalid, kAudioLimitText);
  }
  // Where this flow starts in the combined list. It must be taken before the loop appends
  // anything, because positions in ids are turned into endpoint indices by adding it.
  const std::size_t first = census.endpoints.size();
  std::vector<std::optional<std::u16string>> ids;
  for (std::uint32_t index = 0; index < count; ++index) {
    std::unique_ptr<platform::AudioDevice> device;
    if (const HResult result = collection->item(index, device); hresult_failed(result)) {
      return audio_step_failed("Reading an audio endpoint", result);
    }
    if (!device) return audio_step_without_interface("Reading an audio endpoint");
    // An entry is added even when the identifier is nullopt, so that ids[n] keeps describing
    // census.endpoints[first + n].
    ids.push_back(device_id(*device));
    model::AudioEndpoint endpoint{.flow = flow, .state = endpoint_state(*device)};
    // Endpoints in other states keep mute and volume unset and get no volume limitation, since the
    // controls were not asked for.
    if (endpoint.state == AudioEndpointState::Active) read_volume_controls(*device, endpoint);
    endpoint.name = endpoint_label(*device);
    if (endpoint.name.empty()) {
      // The number is one-based and counts within the flow, so the first recording endpoint
      // without a name becomes "Recording endpoint 1" however many playback endpoints precede it.
      endpoint.name =
          std::string(flow == AudioFlow::Render ? "Playback" : "Recording") + " endpoint " + std::to_string(index + 1);
      endpoint.limitations.emplace_back(kAudioNameGapText);
    }
    census.endpoints.push_back(std::move(endpoint));
  }
  // A failed "Reading default audio endpoint" step does not end the census; that default is unknown.
  for (AudioRole role : kAudioRoles) {
    model::AudioDefault entry{.flow = flow, .role = role, .status = AudioDefaultStatus::Unknown};
    std::unique_ptr<platform::AudioDevice> device;
    const HResult result = enumerator.default_endpoint(platform_flow(flow), platform_role(role), device);
    // Windows answering that the role has no device is a definite result and is kept apart from
    // other failures, which leave the status Unknown.
    if (result == platform::kHResultNotFound) {
      entry.status = AudioDefaultStatus::NoDevice;
    } else if (!hresult_failed(result) && device) {
      const auto id = device_id(*device);
      // The guard on id matters because two empty optionals compare equal: without it, a default
      // with no readable identifier would match the first endpoint whose identifier was also
      // unreadable.
      const auto match = id ? std::ranges::find(ids, id) : ids.end();
      // A default that is not among the listed endpoints, for example one that appeared after the
      // enumeration, stays Unknown.
      if (match != ids.end()) {
        // With three playback endpoints, first is 3 for recording; a match at position 1 of ids
        // then gives index 4.
        const std::size_t index = first + static_cast<std::size_t>(match - ids.begin());
        entry.status = AudioDefaultStatus::Available;
        entry.endpoint_index = index;
        // The link is kept in both directions, the index in the default and the role in the
        // endpoint, so reordering or removing endpoints later would break the index.
        census.endpoints[index].default_roles.push_back(role);
      }
    }
    // Added whatever the outcome, so a flow that is read to the end contributes one default per
    // role.
    census.defaults.push_back(entry);
  }
  return {};
}

DiagnosticFinding audio_finding(std::string_view code, std::string_view severity, std::string_view title,
                                std::string_view detail) {
  return {std::string(code), std::string(severity), std::string(title), std::string(detail)};
}

// Picks exactly one finding per endpoint. The state decides first, and mute and volume are looked
// at for an active endpoint only; mute comes before volume, so a muted endpoint at 0 percent is
// reported as muted.
DiagnosticFinding endpoint_finding(const model::AudioEndpoint& endpoint) {
  switch (endpoint.state) {
    case AudioEndpointState::Disabled:
      return audio_finding("disabled", "info", "Endpoint is disabled",
                           "Windows reports this endpoint disabled. That can be an intentional setting; this snapshot "
                           "does not identify a driver failure.");
    case AudioEndpointState::NotPresent:
      return audio_finding("notPresent", "info", "Endpoint is not present",
                           "Windows retains this endpoint but does not currently report it present. It may belong to "
                           "disconnected hardware.");
    case AudioEndpointState::Unplugged:
      return audio_finding("unplugged", "info", "Endpoint is unplugged",
                           "Windows reports no connection for this endpoint. A cable, switched-off monitor or "
                           "disconnected headset may explain it; this is not proof of a faulty driver.");
    case AudioEndpointState::Unknown:
      return audio_finding("stateUnknown", "attention", "Endpoint state could not be established",
                           "Recheck after devices settle. An unavailable observation must not be interpreted as a "
                           "working endpoint.");
    case AudioEndpointState::Active: break;
  }
  // An unset optional does not equal true, nor 0.0 in the volume test below, so an active endpoint
  // with unreadable controls gets the plain active finding and its gap shows in the limitations.
  if (endpoint.muted == true) {
    return audio_finding("muted", "attention", "Endpoint mute is enabled",
                         "Windows reports endpoint mute enabled. This can explain silence for applications using this "
                         "endpoint, but application routing and session controls were not inspected.");
  }
  // Exact comparison works because a scalar of 0 times 100 is exactly 0. A scalar of 0.01 gives
  // about 1 percent and is not reported as minimum.
  if (endpoint.volume_percent == 0.0) {
    return audio_finding("minimumVolume", "attention", "Endpoint volume is at minimum",
                         "Windows reports the endpoint master volume at its minimum. Check whether that is intended; "
                         "no volume setting was changed.");
  }
  return audio_finding("active", "info", "Endpoint is active",
                       "Windows reports this endpoint available. No sound or recording was tested; active does not "
                       "prove that speakers, microphones or application audio work.");
}

}  // namespace

Result<AudioCensus> diagnose_audio_endpoints(platform::AudioSystem& system) {
  const HResult initialized = system.initialize();
  // Changed mode means this thread already uses COM under another threading model. COM is usable
  // then, so the census goes on, but without an entry of its own to undo.
  if (hresult_failed(initialized) && initialized != platform::kHResultChangedMode) {
    return fail(ErrorKind::unavailable,
                "Audio diagnostics could not initialize COM (0x" + hresult_text(initialized) + ").");
  }
  // Declared before the enumerator so that it is destroyed after it: interfaces have to be
  // released before the thread leaves COM.
  const ComApartment apartment(system, initialized);
  std::unique_ptr<platform::AudioDeviceEnumerator> enumerator;
  if (const HResult result = system.create_enumerator(enumerator); hresult_failed(result)) {
    return audio_step_failed("Opening Windows audio endpoints", result);
  }
  if (!enumerator) return audio_step_without_interface("Opening Windows audio endpoints");
  AudioCensus census;
  for (AudioFlow flow : {AudioFlow::Render, AudioFlow::Capture}) {
    // An error in either flow discards what was gathered so far, so a caller does not receive half
    // a census.
    if (auto read = read_flow(*enumerator, flow, census); !read) return fail(std::move(read.error()));
  }
  return census;
}

Result<model::AudioDiagnostics> collect_audio_diagnostics(platform::AudioSystem& system, base::WallClock& clock) {
  auto census = diagnose_audio_endpoints(system);
  if (!census) return fail(std::move(census.error()));
  model::AudioDiagnostics diagnostics{.summary = std::string(kAudioSummary),
                                      .endpoints = std::move(census->endpoints),
                                      .defaults = std::move(census->defaults)};
  // Findings need the state, mute and volume, all of which are settled once the census has
  // returned.
  for (model::AudioEndpoint& endpoint : diagnostics.endpoints) endpoint.findings.push_back(endpoint_finding(endpoint));
  // A flow of nullopt matches both flows.
  const auto has_default = [&](std::optional<AudioFlow> flow, AudioDefaultStatus status) {
    return std::ranges::any_of(diagnostics.defaults, [&](const model::AudioDefault& entry) {
      return (!flow || entry.flow == *flow) && entry.status == status;
    });
  };
  // Asked for playback alone: a PC without a default recording device gets no finding here, though
  // its defaults still show NoDevice.
  if (has_default(AudioFlow::Render, AudioDefaultStatus::NoDevice)) {
    diagnostics.findings.push_back(
        audio_finding("noDefaultPlayback", "attention", "A default playback role has no endpoint",
                      "Windows returned no device for at least one playback role. Connecting or enabling the intended "
                      "output may help; this does not establish that an audio driver needs replacement."));
  }
  // Asked over both flows, and added once however many defaults are unknown.
  if (has_default(std::nullopt, AudioDefaultStatus::Unknown)) {
    diagnostics.findings.push_back(
        audio_finding("defaultUnknown", "attention", "Some default assignments could not be read",
                      "The endpoint list or default assignments may have changed during this snapshot, or Windows "
                      "rejected a query. Recheck before drawing conclusions."));
  }
  for (std::string_view limitation : kAudioLimitations) diagnostics.limitations.emplace_back(limitation);
  // Read after the collection, so the time marks the end of the snapshot.
  diagnostics.checked_at = clock.now_unix_seconds();
  return diagnostics;
}

// Supplies the real audio system and clock. Both live in this frame until the collection has
// returned, as the other overload takes them by reference.
Result<model::AudioDiagnostics> collect_audio_diagnostics() {
  auto system = platform::open_audio_system();
  if (!system) return fail(std::move(system.error()));
  base::SystemWallClock clock;
  return collect_audio_diagnostics(**system, clock);
}

}  // namespace quillet::windows_services
