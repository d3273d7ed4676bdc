#pragma once

// The display configuration as the Connecting and Configuring Displays calls
// report it, asked for the active paths only and aware of virtual modes
// (QDC_ONLY_ACTIVE_PATHS | QDC_VIRTUAL_MODE_AWARE). The
// protocol is Windows' own: the caller asks for the buffer sizes, fills buffers
// of those sizes and asks again when Windows answers that the configuration
// grew meanwhile; every failure is a Windows error code. Nothing here changes a
// setting.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace quillet::platform {

// The Windows error codes these calls answer besides success (0).
inline constexpr std::uint32_t kDisplayErrorAccessDenied = 5;
inline constexpr std::uint32_t kDisplayErrorNotSupported = 50;
inline constexpr std::uint32_t kDisplayErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kDisplayErrorNotFound = 1168;

// DISPLAYCONFIG_PATH_ACTIVE and DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE.
inline constexpr std::uint32_t kDisplayPathActive = 0x1;
inline constexpr std::uint32_t kDisplayPathSupportVirtualMode = 0x8;
// The whole mode index when it is invalid, and the 16-bit source mode index of a
// virtual-mode-aware path when it is.
inline constexpr std::uint32_t kDisplayPathModeIndexInvalid = 0xFFFF'FFFF;
inline constexpr std::uint32_t kDisplayPathSourceModeIndexInvalid = 0xFFFF;

// DISPLAYCONFIG_MODE_INFO_TYPE.
inline constexpr std::uint32_t kDisplayModeInfoSource = 1;
inline constexpr std::uint32_t kDisplayModeInfoTarget = 2;

// DISPLAYCONFIG_ADVANCED_COLOR_MODE.
inline constexpr std::uint32_t kAdvancedColorModeSdr = 0;
inline constexpr std::uint32_t kAdvancedColorModeWcg = 1;
inline constexpr std::uint32_t kAdvancedColorModeHdr = 2;

// One DISPLAYCONFIG_PATH_INFO, with each adapter LUID as one number.
struct DisplayPath {
  std::uint64_t source_adapter = 0;
  std::uint32_t source_id = 0;
  // modeInfoIdx; on a virtual-mode-aware path its upper 16 bits are the source
  // mode index and its lower 16 bits the clone group.
  std::uint32_t source_mode_info = kDisplayPathModeIndexInvalid;
  std::uint64_t target_adapter = 0;
  std::uint32_t target_id = 0;
  std::uint32_t refresh_numerator = 0;
  std::uint32_t refresh_denominator = 0;
  bool target_available = false;
  std::uint32_t flags = 0;
};

// One DISPLAYCONFIG_MODE_INFO; the size is a source mode's.
struct DisplayMode {
  std::uint32_t info_type = 0;
  std::uint32_t id = 0;
  std::uint64_t adapter = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// DISPLAYCONFIG_TARGET_DEVICE_NAME's monitorFriendlyDeviceName: UTF-16 units,
// ended by a zero unit when the name fits.
inline constexpr std::size_t kMonitorNameUnits = 64;
using MonitorName = std::array<char16_t, kMonitorNameUnits>;

// DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO_2.
struct AdvancedColorInfo2 {
  std::uint32_t active_color_mode = kAdvancedColorModeSdr;
  bool hdr_supported = false;
  bool hdr_user_enabled = false;
  bool advanced_color_active = false;
};

// The older DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO.
struct AdvancedColorInfo {
  bool advanced_color_enabled = false;
};

class DisplayConfig {
 public:
  virtual ~DisplayConfig() = default;
  // GetDisplayConfigBufferSizes.
  virtual std::uint32_t buffer_sizes(std::uint32_t& path_count, std::uint32_t& mode_count) = 0;
  // QueryDisplayConfig without a topology: the counts come in as the buffers'
  // sizes and go out as the numbers of entries filled.
  virtual std::uint32_t query(std::uint32_t& path_count, std::span<DisplayPath> paths, std::uint32_t& mode_count,
                              std::span<DisplayMode> modes) = 0;
  // DisplayConfigGetDeviceInfo for one target, by the target's adapter and id.
  virtual std::uint32_t target_name(std::uint64_t adapter, std::uint32_t target_id, MonitorName& name) = 0;
  virtual std::uint32_t advanced_color_2(std::uint64_t adapter, std::uint32_t target_id, AdvancedColorInfo2& info) = 0;
  virtual std::uint32_t advanced_color(std::uint64_t adapter, std::uint32_t target_id, AdvancedColorInfo& info) = 0;
};

// The display configuration of this session; a failure when the machine cannot be read at all.
Result<std::unique_ptr<DisplayConfig>> open_display_config();

}  // namespace quillet::platform
