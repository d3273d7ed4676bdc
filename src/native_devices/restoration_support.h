#pragma once

// Restoring a previous driver is offered only for a narrow, metadata-only
// subset: independent monitors and USB devices whose recorded package holds
// INF and catalog files only, whose live registration has no service, filter
// or custom installer, and whose packages no other device uses. Each fact is
// proven natively, and the first that fails to hold, or cannot be proven,
// refuses with its own sentence. Nothing is changed.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "catalog_readers/review_records.h"
#include "model/operations/lifecycle_messages.h"
#include "platform/device_setup.h"

namespace quillet::native_devices {

inline constexpr std::uint32_t kMaxSharedScanDevices = 20'000;

inline constexpr std::string_view kMonitorClassGuidText = "{4d36e96e-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view kUsbDeviceClassGuidText = "{88bae032-5a81-49f0-bc3d-a4ff138216d6}";

inline constexpr std::string_view kUnsupportedPackageEffectsText =
    "The target package is unauthenticated or contains unsupported INF effects. See the package inspection for "
    "specific dependencies.";
inline constexpr std::string_view kPackageClassDiffersText =
    "The recorded package class differs from the present device class.";
inline constexpr std::string_view kUnsupportedClassText =
    "Reviewed restoration currently supports only independent Monitor/USBDevice metadata packages without executable "
    "payloads or live services. This device class requires a separately validated recovery strategy.";
inline constexpr std::string_view kPayloadFilesText =
    "Executable, firmware and other payload files are outside the initial metadata-only restoration subset.";
inline constexpr std::string_view kIncompleteDriverKeyText = "The live driver registry identity is incomplete.";
inline constexpr std::string_view kUnsupportedDriverKeyText = "Unsupported live driver registry identity.";
inline constexpr std::string_view kCannotInspectSharedUseText = "Cannot inspect shared driver-package use";
inline constexpr std::string_view kSharedEnumerationIncompleteText = "Shared device enumeration is incomplete";
inline constexpr std::string_view kSharedEnumerationLimitText = "Shared device enumeration exceeded its limit.";
inline constexpr std::string_view kOtherDeviceUnverifiedText =
    "The package use of another device could not be verified.";
inline constexpr std::string_view kSharedPackageText =
    "The current or previous package is shared with another device. Restoration of an unselected device is not "
    "authorized.";

// "The device has " + property name + ", or Windows could not prove ...".
std::string device_property_refusal(std::string_view property_name);
// "The live device/class registration contains " + value name + ", or ...".
std::string registration_refusal(std::string_view value_name);

// The class GUID in braces with lower-case hexadecimal digits.
std::string class_guid_text(const platform::Guid& guid);

Result<void> check_restoration_support(const platform::DeviceInfoSet& set, const platform::DeviceInfoData& device,
                                       const model::DriverState& live, const model::DriverState& previous,
                                       const catalog_readers::CatalogSignature& staged_package);

// Nothing when the value under HKEY_LOCAL_MACHINE is absent, its key is, or it holds zero bytes.
Result<void> check_live_registration_value(std::string_view key_path, std::string_view value_name);

}  // namespace quillet::native_devices
