#pragma once

// The read-only display snapshot: the active display paths of this session with
// a label, the desktop resolution, the configured refresh rate and the Windows
// color state of each, and findings that say what that does and does not show.
// No setting is changed and no engine state is touched.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "model/operations/diagnostics_answers.h"
#include "platform/display_config.h"

namespace quillet::windows_services {

inline constexpr std::size_t kMaxDisplayPaths = 64;
inline constexpr std::size_t kMaxDisplayModes = 256;
// The configuration is asked for at most this often while Windows says it grew.
inline constexpr int kMaxDisplayConfigQueries = 3;
// A source mode's width and height each lie within 1 and this.
inline constexpr std::uint32_t kMaxDisplaySide = 65'536;
inline constexpr double kMinRefreshHz = 1.0;
inline constexpr double kMaxRefreshHz = 10'000.0;

inline constexpr std::string_view kDisplaySummary =
    "Read-only active display paths, desktop resolution, configured refresh and Windows color state.";
inline constexpr std::string_view kDisplayLimitText =
    "Display enumeration exceeds the diagnostic limit of 64 paths or 256 modes.";
inline constexpr std::string_view kDisplayChangingText =
    "Display configuration changed repeatedly while reading it. Recheck after monitors settle; no settings were "
    "changed.";
inline constexpr std::string_view kDisplayCountsText = "Windows returned inconsistent display buffer counts.";
inline constexpr std::string_view kDisplayInactivePathText =
    "Windows returned an inactive path in the active display query. Recheck after the display configuration settles.";
inline constexpr std::string_view kDisplayDuplicateTargetText =
    "Windows returned duplicate active display targets. Recheck after the display configuration settles.";

// The failure text of a buffer-size or configuration query that Windows refused.
std::string describe_display_query_error(std::uint32_t code);

Result<model::DisplayDiagnostics> collect_display_diagnostics(platform::DisplayConfig& config, base::WallClock& clock);
// This session's displays.
Result<model::DisplayDiagnostics> collect_display_diagnostics();

}  // namespace quillet::windows_services
