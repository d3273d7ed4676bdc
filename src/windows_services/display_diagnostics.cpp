/*
 * Reads the active display paths and their modes in one consistent query, then describes each path
 * as a display with its name, resolution, refresh rate and color state.
 * collect_display_diagnostics drives this: read_display_configuration supplies the paths, and the
 * label, resolution, refresh and color helpers each fill part of a DisplayTarget. Findings are
 * chosen after that, because they depend on the color state. A detail that cannot be read becomes
 * a limitation on that display, while a failed query, an inactive path or a repeated target ends
 * the whole collection with an error.
 */
#include "windows_services/display_diagnostics.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "windows_services/diagnostic_labels.h"

namespace quillet::windows_services {
namespace {

using model::DiagnosticFinding;
using model::DisplayTarget;

constexpr std::string_view kDisplayLimitations[] = {
    "Resolution is the desktop source size, not a recommendation or proof of the panel's native resolution. Refresh "
    "is the configured path rate, not measured frame rate or a variable-refresh range.",
    "Only active paths visible to this Windows session are listed. Remote, virtual or non-WDDM sessions may not "
    "expose this information.",
    "Display names are labels, not unique identifiers. No monitor serial number, device path or adapter identifier "
    "is included. No display settings or hardware were changed.",
    "A snapshot cannot establish flicker, color accuracy, cable quality or driver currency. Values can change while "
    "monitors are connected or disconnected.",
};

constexpr std::string_view kNoNameText = "A monitor friendly name was not available for this path.";
constexpr std::string_view kNoSourceModeText =
    "A valid desktop source mode was not available for this path. Resolution is unknown.";
constexpr std::string_view kNoRefreshText = "A usable configured refresh rate was not available for this path.";
constexpr std::string_view kColorModeText =
    "Windows returned an unrecognized or inconsistent active color mode. Active HDR is unknown.";
constexpr std::string_view kOlderColorQueryText =
    "This query did not provide separate HDR support, user preference and active-mode evidence. Legacy advanced "
    "color can include wide color gamut; HDR is not inferred from it.";

DiagnosticFinding display_finding(std::string_view code, std::string_view severity, std::string_view title,
                                  std::string_view detail) {
  return {std::string(code), std::string(severity), std::string(title), std::string(detail)};
}

// A display's findings in the order they are listed, each with the state it reports. A display
// that none of them describes gets the plain active-path finding.
struct DisplayFindingCase {
  // A plain function pointer, so a condition can use nothing but the target it is given; a lambda
  // with captures would not convert.
  bool (*applies)(const DisplayTarget& target);
  DiagnosticFinding finding;
};

// Built on the first call and shared afterwards. The conditions may overlap: a display with an
// unavailable target and active HDR gets both findings, in this order. The two HDR cases exclude
// each other, and an unknown HDR state satisfies neither.
const std::vector<DisplayFindingCase>& display_finding_cases() {
  static const std::vector<DisplayFindingCase> cases = {
      {[](const DisplayTarget& target) { return !target.target_available; },
       display_finding("targetUnavailable", "attention", "An active path has an unavailable target",
                       "Windows returned an active path whose target is unavailable. A connection or topology change "
                       "may explain this; recheck before troubleshooting a driver.")},
      {[](const DisplayTarget& target) { return target.hdr_enabled == true && target.hdr_active == false; },
       display_finding("hdrNotActive", "info", "HDR is enabled by the user but not currently active",
                       "Windows reports the HDR preference enabled and a different active color mode. System policy "
                       "or the current display configuration may be involved; this does not identify a driver "
                       "failure.")},
      {[](const DisplayTarget& target) { return target.hdr_active == true; },
       display_finding("hdrActive", "info", "Windows reports active HDR mode",
                       "The current Windows color mode is HDR. This does not prove that a specific application or "
                       "video is producing HDR content or that the panel is calibrated.")},
  };
  return cases;
}

const DiagnosticFinding& active_path_finding() {
  static const DiagnosticFinding finding = display_finding(
      "activePath", "info", "Active Windows display path",
      "The settings below describe the current Windows display path. They do not measure image quality, game frame "
      "rate or driver currency.");
  return finding;
}

const DiagnosticFinding& no_active_paths_finding() {
  static const DiagnosticFinding finding =
      display_finding("noActivePaths", "info", "No active display paths were returned",
                      "This session has no reported active CCD paths. It does not establish that display hardware is "
                      "absent.");
  return finding;
}

struct DisplayConfiguration {
  std::vector<platform::DisplayPath> paths{};
  std::vector<platform::DisplayMode> modes{};
};

// Sizes and contents come from two separate calls, and displays can change between them. When the
// buffers turn out too small the sizes are read again, up to kMaxDisplayConfigQueries attempts;
// any other error ends the reading at once.
Result<DisplayConfiguration> read_display_configuration(platform::DisplayConfig& config) {
  for (int query = 0; query < kMaxDisplayConfigQueries; ++query) {
    std::uint32_t path_count = 0;
    std::uint32_t mode_count = 0;
    if (const std::uint32_t code = config.buffer_sizes(path_count, mode_count); code != 0) {
      return fail(ErrorKind::unavailable, describe_display_query_error(code), static_cast<int>(code));
    }
    // Checked before the vectors are allocated, so the reported counts cannot ask for more memory
    // than the limits allow.
    if (path_count > kMaxDisplayPaths || mode_count > kMaxDisplayModes) {
      return fail(ErrorKind::invalid, kDisplayLimitText);
    }
    DisplayConfiguration configuration{.paths = std::vector<platform::DisplayPath>(path_count),
                                       .modes = std::vector<platform::DisplayMode>(mode_count)};
    // Passed in as the capacity and read back as the number filled, so the original counts are
    // kept for the comparison below.
    std::uint32_t filled_paths = path_count;
    std::uint32_t filled_modes = mode_count;
    const std::uint32_t code = config.query(filled_paths, configuration.paths, filled_modes, configuration.modes);
    if (code == platform::kDisplayErrorInsufficientBuffer) continue;
    if (code != 0) return fail(ErrorKind::unavailable, describe_display_query_error(code), static_cast<int>(code));
    // Must come before the resizing, which would otherwise grow the vectors with blank entries
    // that look like real paths or modes.
    if (filled_paths > path_count || filled_modes > mode_count) return fail(ErrorKind::invalid, kDisplayCountsText);
    // Fewer entries than announced is valid; the unused tail is cut off so that it is not taken
    // for paths.
    configuration.paths.resize(filled_paths);
    configuration.modes.resize(filled_modes);
    return configuration;
  }
  // Reached when every attempt found its buffers too small, which is reported as busy and not as
  // unavailable.
  return fail(ErrorKind::busy, kDisplayChangingText);
}

std::optional<std::string> monitor_label(platform::DisplayConfig& config, const platform::DisplayPath& path) {
  platform::MonitorName name{};
  if (config.target_name(path.target_adapter, path.target_id, name) != 0) return std::nullopt;
  // The name is a fixed array; without a zero inside it there is no end to rely on, and the name
  // counts as missing.
  const auto end = std::ranges::find(name, u'\0');
  if (end == name.end()) return std::nullopt;
  std::string label =
      clean_device_label(std::u16string_view(name.data(), static_cast<std::size_t>(end - name.begin())));
  // A name made up of nothing but removed characters or white space is treated like no name, so
  // the caller numbers the display.
  if (label.empty()) return std::nullopt;
  return label;
}

std::optional<std::uint32_t> source_mode_index(const platform::DisplayPath& path) {
  // With virtual mode support the field holds two 16-bit indices, the source mode in the upper
  // half. A value of 0x0003FFFF therefore means source mode 3; without the flag the whole field is
  // the index.
  if ((path.flags & platform::kDisplayPathSupportVirtualMode) != 0) {
    const std::uint32_t index = path.source_mode_info >> 16;
    if (index == platform::kDisplayPathSourceModeIndexInvalid) return std::nullopt;
    return index;
  }
  if (path.source_mode_info == platform::kDisplayPathModeIndexInvalid) return std::nullopt;
  return path.source_mode_info;
}

bool side_is_usable(std::uint32_t side) { return side >= 1 && side <= kMaxDisplaySide; }

void read_resolution(const platform::DisplayPath& path, const std::vector<platform::DisplayMode>& modes,
                     DisplayTarget& target) {
  const auto index = source_mode_index(path);
  // The index comes from the path and is not bound to the mode list, so it is checked before use.
  if (index && *index < modes.size()) {
    const platform::DisplayMode& mode = modes[*index];
    // The list mixes kinds of modes, so the entry must be a source mode belonging to this path's
    // own source and adapter. Otherwise another display's size could be shown. Width and height
    // are set together or not at all.
    if (mode.info_type == platform::kDisplayModeInfoSource && mode.id == path.source_id &&
        mode.adapter == path.source_adapter && side_is_usable(mode.width) && side_is_usable(mode.height)) {
      target.width = mode.width;
      target.height = mode.height;
      return;
    }
  }
  target.limitations.emplace_back(kNoSourceModeText);
}

void read_refresh(const platform::DisplayPath& path, DisplayTarget& target) {
  // Windows gives the rate as a fraction, and a zero in either part means no usable rate; this
  // also keeps the division defined.
  if (path.refresh_numerator != 0 && path.refresh_denominator != 0) {
    // Dividing as doubles keeps fractional rates: 60000 over 1001 gives about 59.94, where
    // integers would give 59.
    const double hertz = static_cast<double>(path.refresh_numerator) / static_cast<double>(path.refresh_denominator);
    if (hertz >= kMinRefreshHz && hertz <= kMaxRefreshHz) {
      target.refresh_hz = hertz;
      return;
    }
  }
  target.limitations.emplace_back(kNoRefreshText);
}

void read_color(platform::DisplayConfig& config, const platform::DisplayPath& path, DisplayTarget& target) {
  platform::AdvancedColorInfo2 info2{};
  // The newer query is tried first because it reports HDR support, preference and active mode
  // separately. The older one is used when this fails.
  if (config.advanced_color_2(path.target_adapter, path.target_id, info2) == 0) {
    target.color_evidence = "advancedColorV2";
    target.hdr_supported = info2.hdr_supported;
    target.hdr_enabled = info2.hdr_user_enabled;
    target.advanced_color_enabled = info2.advanced_color_active;
    // Standard range is accepted without looking at the advanced color flag. The other two modes
    // must agree with that flag, and HDR with the support flag as well.
    if (info2.active_color_mode == platform::kAdvancedColorModeSdr) {
      target.hdr_active = false;
    } else if (info2.active_color_mode == platform::kAdvancedColorModeWcg && info2.advanced_color_active) {
      // Wide color gamut is advanced color without HDR, so HDR is known to be inactive.
      target.hdr_active = false;
    } else if (info2.active_color_mode == platform::kAdvancedColorModeHdr && info2.advanced_color_active &&
               info2.hdr_supported) {
      target.hdr_active = true;
    } else {
      // For example, an HDR mode on a display reported as not supporting HDR: hdr_active is left
      // unset, while the fields copied above stay.
      target.limitations.emplace_back(kColorModeText);
    }
    return;
  }
  platform::AdvancedColorInfo info{};
  if (config.advanced_color(path.target_adapter, path.target_id, info) == 0) {
    target.color_evidence = "advancedColor";
    // The older flag does not tell HDR from wide color gamut, so no HDR field is set from it.
    target.advanced_color_enabled = info.advanced_color_enabled;
  } else {
    target.color_evidence = "unavailable";
  }
  // Added both when the older query answered and when neither did; color_evidence tells the two
  // apart.
  target.limitations.emplace_back(kOlderColorQueryText);
}

void add_display_findings(DisplayTarget& target) {
  for (const DisplayFindingCase& each : display_finding_cases()) {
    if (each.applies(target)) target.findings.push_back(each.finding);
  }
  // Gives every display at least one finding. It has to follow the loop, since it depends on no
  // case having applied.
  if (target.findings.empty()) target.findings.push_back(active_path_finding());
}

}  // namespace

std::string describe_display_query_error(std::uint32_t code) {
  // The access and support errors get their own explanation; any other code is shown as its
  // decimal number.
  if (code == platform::kDisplayErrorAccessDenied) {
    return "Windows could not expose display configuration to this session. A remote or non-console session can "
           "cause this; no settings were changed.";
  }
  if (code == platform::kDisplayErrorNotSupported) {
    return "This Windows graphics configuration does not support the CCD display query. No settings were changed.";
  }
  return "Windows display configuration query failed (error " + std::to_string(code) + "). No settings were changed.";
}

Result<model::DisplayDiagnostics> collect_display_diagnostics(platform::DisplayConfig& config, base::WallClock& clock) {
  auto configuration = read_display_configuration(config);
  if (!configuration) return fail(std::move(configuration.error()));
  model::DisplayDiagnostics diagnostics{.summary = std::string(kDisplaySummary)};
  std::set<std::pair<std::uint64_t, std::uint32_t>> targets_seen;
  for (const platform::DisplayPath& path : configuration->paths) {
    // A single inactive path rejects the whole answer instead of being skipped.
    if ((path.flags & platform::kDisplayPathActive) == 0) return fail(ErrorKind::invalid, kDisplayInactivePathText);
    // A target number is unique within its adapter only, so the pair is the key: target 1 on two
    // adapters is two displays, but the same pair twice is an error.
    if (!targets_seen.emplace(path.target_adapter, path.target_id).second) {
      return fail(ErrorKind::invalid, kDisplayDuplicateTargetText);
    }
    DisplayTarget target{.target_available = path.target_available};
    if (auto label = monitor_label(config, path)) {
      target.name = std::move(*label);
    } else {
      // The current display is not in the list yet, so the size plus one is its one-based
      // position; an unnamed second path becomes "Display 2".
      target.name = "Display " + std::to_string(diagnostics.displays.size() + 1);
      target.limitations.emplace_back(kNoNameText);
    }
    read_resolution(path, configuration->modes, target);
    read_refresh(path, target);
    read_color(config, path, target);
    diagnostics.displays.push_back(std::move(target));
  }
  for (DisplayTarget& target : diagnostics.displays) add_display_findings(target);
  // An empty list is a valid result, not an error, and is explained by a finding on the whole
  // answer.
  if (diagnostics.displays.empty()) diagnostics.findings.push_back(no_active_paths_finding());
  for (std::string_view limitation : kDisplayLimitations) diagnostics.limitations.emplace_back(limitation);
  // Taken after the displays have been read, so it dates the finished snapshot.
  diagnostics.checked_at = clock.now_unix_seconds();
  return diagnostics;
}

// Opens the real display interface and uses the system clock; a failure to open is returned before
// anything is queried.
Result<model::DisplayDiagnostics> collect_display_diagnostics() {
  auto config = platform::open_display_config();
  if (!config) return fail(std::move(config.error()));
  base::SystemWallClock clock;
  return collect_display_diagnostics(**config, clock);
}

}  // namespace quillet::windows_services
