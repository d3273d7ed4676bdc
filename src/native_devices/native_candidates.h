#pragma once

// Asks Windows which driver nodes one authenticated INF yields for one reviewed
// device, and checks that Windows agrees with the program's own reading of that
// INF. The device is opened in a private device information set of its own,
// the compatible-driver search is restricted to the one INF, and only queries
// are made: the answer is the upper-cased hardware ID of the single node that
// agrees, or nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalog_readers/inf_reader.h"
#include "model/scan/inventory.h"
#include "platform/device_setup.h"

namespace quillet::native_devices {

inline constexpr std::size_t kMaxReviewedIdentities = 64;
inline constexpr std::size_t kMaxReviewedIdentityBytes = 2'048;
inline constexpr std::size_t kMaxInfTargetIds = 65'536;
inline constexpr std::uint32_t kMaxNativeDriverNodes = 32;
inline constexpr std::uint32_t kMaxNativeDetailBytes = 65'536;
inline constexpr std::uint32_t kMaxNativePropertyBytes = 65'536;
// The detail must reach at least one unit into its HardwareID area.
inline constexpr std::uint32_t kMinNativeIdentityDetailBytes = 1'577;
inline constexpr std::size_t kMaxNativeSectionBytes = 255;

inline constexpr std::string_view kNativeCancelledText = "Native compatibility inspection cancelled";
inline constexpr std::string_view kInvalidAuthenticatedInfPathText = "Invalid authenticated INF path";
inline constexpr std::string_view kInvalidReviewedNativeIdentityText = "Invalid reviewed native compatibility identity";
inline constexpr std::string_view kInvalidReviewedIdListText = "Invalid reviewed device identity list";
inline constexpr std::string_view kDuplicateDeviceIdentityText = "Duplicate device identity";
inline constexpr std::string_view kInvalidReviewedInfVersionText = "Invalid reviewed INF version";
inline constexpr std::string_view kCannotResolveAuthenticatedInfText = "Cannot resolve authenticated INF";
inline constexpr std::string_view kCannotCreateReadOnlySetText = "Cannot create read-only device set";
inline constexpr std::string_view kCannotOpenReviewedDeviceText = "Cannot open reviewed device";
inline constexpr std::string_view kReviewedIdentityChangedText = "Reviewed device identity changed";
inline constexpr std::string_view kReviewedDriverChangedText = "Reviewed installed driver changed";
inline constexpr std::string_view kCannotReadInspectionParametersText = "Cannot read inspection parameters";
inline constexpr std::string_view kInfPathNativeLimitText = "Authenticated INF path exceeds native limit";
inline constexpr std::string_view kCannotInspectNodesText = "Cannot inspect compatible INF nodes";
inline constexpr std::string_view kClassChangedText = "Native candidate inspection changed the device class";
inline constexpr std::string_view kCannotEnumerateNodesText = "Cannot enumerate compatible INF nodes";
inline constexpr std::string_view kTooManyNodesText = "Too many compatible INF nodes";
inline constexpr std::string_view kCannotBoundDetailText = "Cannot bound compatible INF detail";
inline constexpr std::string_view kDetailChangedText = "Compatible INF detail changed";
inline constexpr std::string_view kCannotResolveNativeInfText = "Cannot resolve native INF path";
inline constexpr std::string_view kNodeFromAnotherInfText = "Native node came from another INF";
inline constexpr std::string_view kInvalidIdentityBoundsText = "Invalid native INF identity bounds";
inline constexpr std::string_view kInvalidCompatibleBoundsText = "Invalid native INF compatible identity bounds";
inline constexpr std::string_view kMalformedCompatibleListText = "Malformed native INF compatible identity list";
inline constexpr std::string_view kUnsupportedSectionText = "Unsupported native INF section";
inline constexpr std::string_view kCannotReadNodeFlagsText = "Cannot read native INF candidate flags";
inline constexpr std::string_view kNodeDisagreesText =
    "Native compatible node disagrees with authenticated metadata or is blocked";
inline constexpr std::string_view kAmbiguousNodesText = "Authenticated INF has ambiguous compatible nodes";
inline constexpr std::string_view kCannotBoundPropertyText = "Cannot bound native device property";
inline constexpr std::string_view kNativePropertyChangedText = "Native device property changed";
inline constexpr std::string_view kUnterminatedIdentityListText = "Unterminated native identity list";
inline constexpr std::string_view kMalformedIdentityListText = "Malformed native identity list";
inline constexpr std::string_view kExcessiveIdentityListText = "Excessive native identity list";
inline constexpr std::string_view kUnterminatedNativeFieldText = "Unterminated native field";
inline constexpr std::string_view kInvalidNativeUnicodeText = "Invalid native Unicode field";

using ReviewedIds = std::span<const std::string>;

// Whether the pair qualifies for the native inspection at all.
Result<bool> check_inf_compatibility_identity(const model::Device& device, const catalog_readers::InfSummary& inf);

// The hardware ID of the one node of the authenticated INF that Windows offers
// the device and that agrees with the reading, in a list of zero or one.
Result<std::vector<std::string>> inspect_native_compatibility(const std::filesystem::path& authenticated_inf,
                                                              const model::Device& device,
                                                              const catalog_readers::InfSummary& inf,
                                                              const std::atomic<bool>& cancel);

// The SetupAPI part, with the device's two reviewed lists in normal form.
Result<std::vector<std::string>> inspect_native_driver_candidates(const std::filesystem::path& authenticated_inf,
                                                                  const model::Device& device,
                                                                  const catalog_readers::InfSummary& inf,
                                                                  const std::atomic<bool>& cancel,
                                                                  ReviewedIds hardware_ids, ReviewedIds compatible_ids);

// Proves that the opened device is still the reviewed one.
Result<void> locate_native_device(const platform::DeviceInfoSet& set, const platform::DeviceInfoData& data,
                                  const model::Device& device, ReviewedIds hardware_ids, ReviewedIds compatible_ids);

Result<std::vector<char16_t>> read_native_device_property(const platform::DeviceInfoSet& set,
                                                          const platform::DeviceInfoData& data,
                                                          platform::DeviceProperty property, std::uint32_t type);
Result<std::vector<std::string>> read_native_identity_list(const platform::DeviceInfoSet& set,
                                                           const platform::DeviceInfoData& data,
                                                           platform::DeviceProperty property);
Result<std::string> read_native_text_field(std::span<const char16_t> field);

bool match_native_target_by_class(std::string_view target, ReviewedIds hardware_ids, ReviewedIds compatible_ids,
                                  const catalog_readers::InfSummary& inf);

// At most 64 IDs of 1 to 2,048 printable bytes, upper-cased, sorted, no two equal.
Result<std::vector<std::string>> parse_reviewed_device_identities(const std::vector<std::string>& ids);

Result<void> native_inspection_cancelled_error(const std::atomic<bool>& cancel);

}  // namespace quillet::native_devices
