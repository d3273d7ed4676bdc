#pragma once

// The native facts of one present device, read straight from Windows rather
// than from a scan: which instance it is, which published INF drives it with
// which version and provider, and the problem Windows reports; and where an INF
// lives in the Windows INF folder and in the Driver Store. Every property is
// read with two calls and one buffer sized by the first, and anything Windows
// returns outside its bounds is refused with its own sentence.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/operations/lifecycle_messages.h"
#include "platform/device_setup.h"

namespace quillet::native_devices {

inline constexpr std::uint32_t kMaxRecordedPropertyBytes = 65'536;
inline constexpr std::size_t kMaxRecordedHardwareIds = 256;
// A problem code is one 32-bit value.
inline constexpr std::size_t kProblemCodeBytes = 4;
// OEM INF names: "oem", digits and ".inf", 8 to 32 bytes in all.
inline constexpr std::size_t kMinOemInfNameBytes = 8;
inline constexpr std::size_t kMaxOemInfNameBytes = 32;

inline constexpr std::string_view kCannotReadPropertyText = "Windows could not read the recorded device property";
inline constexpr std::string_view kPropertyChangedText = "The device property changed during inspection";
inline constexpr std::string_view kUnexpectedPropertyFormatText =
    "Windows returned an unexpected device property format.";
inline constexpr std::string_view kInvalidUnicodePropertyText = "Windows returned invalid Unicode property data.";
inline constexpr std::string_view kUnterminatedDriverFieldText = "Windows returned an unterminated driver field.";
inline constexpr std::string_view kInvalidDriverText = "Windows returned invalid driver text.";
inline constexpr std::string_view kInvalidHardwareIdListText = "Windows returned an invalid hardware identity list.";
inline constexpr std::string_view kInvalidHardwareIdText = "Windows returned invalid hardware identity text.";
inline constexpr std::string_view kHardwareIdLimitText = "The hardware identity list exceeds its inspection limit.";
inline constexpr std::string_view kInvalidProblemCodeText = "Windows returned an invalid device problem code.";
inline constexpr std::string_view kRecordedDeviceAbsentText = "The recorded device is not currently present.";
inline constexpr std::string_view kCannotOpenRecordedSetText = "Cannot open the recorded device information set";
inline constexpr std::string_view kRecordedDeviceChangedText = "The recorded device changed during observation";
inline constexpr std::string_view kDifferentDeviceObservedText = "Windows observed a different device.";
inline constexpr std::string_view kSystemDirectoryText = "Windows could not resolve its system directory";
inline constexpr std::string_view kNonAbsoluteSystemDirectoryText = "Windows returned a non-absolute system directory.";
inline constexpr std::string_view kCandidatePathUnicodeText = "The driver candidate path is not valid Unicode.";
inline constexpr std::string_view kCannotResolvePublishedInfText =
    "Windows could not resolve the candidate's published INF";
inline constexpr std::string_view kUnsupportedPublishedInfText =
    "Windows returned an unsupported published INF location.";
inline constexpr std::string_view kInfPathUnicodeText = "The Windows INF path is not valid Unicode.";
inline constexpr std::string_view kCannotResolveDriverStoreText =
    "Windows could not resolve the prior Driver Store package";
inline constexpr std::string_view kNonAbsoluteDriverStoreText =
    "Windows returned a non-absolute Driver Store location.";

// The sentence with the Windows error code: "... (Windows error 1168).".
std::string format_windows_error(std::string_view sentence, std::uint32_t code);
Error windows_error(std::string_view sentence, std::uint32_t code);

// The raw bytes of a property of the required type.
Result<std::string> read_recorded_device_property(const platform::DeviceInfoSet& set,
                                                  const platform::DeviceInfoData& device,
                                                  platform::DeviceProperty property, std::uint32_t type);
// A DEVPROP_TYPE_STRING property as text.
Result<std::string> read_recorded_device_text(const platform::DeviceInfoSet& set,
                                              const platform::DeviceInfoData& device,
                                              platform::DeviceProperty property);
// The text before the first NUL of a fixed wide field.
Result<std::string> read_driver_text(std::span<const char16_t> field);
// The device's live hardware IDs, in Windows' order.
Result<std::vector<std::string>> read_recorded_device_properties(const platform::DeviceInfoSet& set,
                                                                 const platform::DeviceInfoData& device);
// The device's live driver state, every field present.
Result<model::DriverState> observe_device_identity(const platform::DeviceInfoSet& set,
                                                   const platform::DeviceInfoData& device);
// The same for a device instance, in a device information set of its own.
Result<model::DriverState> observe_recorded_device(std::string_view instance_id);

Result<std::filesystem::path> inf_path_in_system_directory(std::string_view inf_name);
// The published INF in the Windows INF folder of an INF in the Driver Store or in that folder.
Result<std::filesystem::path> resolve_published_inf(const std::filesystem::path& inf_path);
// The INF inside its Driver Store package; nothing when Windows knows no such package.
Result<std::optional<std::filesystem::path>> resolve_driver_store_location(const std::filesystem::path& published_inf);

// Both valid UTF-8, the same length and equal ignoring ASCII case.
bool same_path_text(std::string_view first, std::string_view second);

bool is_oem_inf_name(std::string_view name);

// 1 to 199 bytes with a backslash, every byte 0x21 to 0x7E but the double
// quote, "*", "/", "<", ">", "?" and "|".
bool is_device_instance_identity(std::string_view id);

}  // namespace quillet::native_devices
