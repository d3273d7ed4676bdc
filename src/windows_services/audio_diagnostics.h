#pragma once

// The read-only audio census: every playback and recording endpoint of this
// session with its state, default roles, mute and master volume, the default
// endpoint of each flow and role, and findings that say what those
// observations do and do not prove. Nothing is played, recorded or changed and
// no engine state is touched.

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "model/operations/diagnostics_answers.h"
#include "platform/audio_endpoints.h"

namespace quillet::windows_services {

// Endpoints over both flows.
inline constexpr std::size_t kMaxAudioEndpoints = 256;
// Identifiers and friendly names end with a zero within this many UTF-16 units.
inline constexpr std::size_t kMaxAudioTextUnits = 1'024;
inline constexpr std::size_t kMaxAudioNameCharacters = 160;

inline constexpr std::string_view kAudioSummary =
    "Read-only Windows audio endpoints, default roles and endpoint volume controls.";
inline constexpr std::string_view kAudioLimitText =
    "Audio endpoint enumeration exceeds the 256-endpoint diagnostic limit.";

struct AudioCensus {
  // Playback endpoints in enumeration order, then recording endpoints; without findings.
  std::vector<model::AudioEndpoint> endpoints{};
  // Playback then recording, each for console, multimedia and communications.
  std::vector<model::AudioDefault> defaults{};
};

Result<AudioCensus> diagnose_audio_endpoints(platform::AudioSystem& system);

Result<model::AudioDiagnostics> collect_audio_diagnostics(platform::AudioSystem& system, base::WallClock& clock);
// This session's audio endpoints.
Result<model::AudioDiagnostics> collect_audio_diagnostics();

}  // namespace quillet::windows_services
