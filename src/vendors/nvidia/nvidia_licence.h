#pragma once

// The NVIDIA driver licence as the user reads it before a download: its text
// taken from NVIDIA's licence page under strict markup rules, never repaired.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::vendors::nvidia {

inline constexpr std::size_t kMaxLicenceFragmentBytes = 100'000;
inline constexpr std::size_t kMinLicenceTextBytes = 4'000;
inline constexpr std::size_t kMaxLicenceTextBytes = 65'536;

inline constexpr std::string_view kLicenceNotUtf8Text = "The NVIDIA license is not UTF-8";
inline constexpr std::string_view kLicenceNotFoundText = "The complete NVIDIA driver license could not be found";
inline constexpr std::string_view kLicenceStructureText = "Unsupported NVIDIA license structure";
inline constexpr std::string_view kLicenceTruncatedText = "The NVIDIA license is truncated";
inline constexpr std::string_view kLicenceNotConfirmedText =
    "The complete NVIDIA driver license could not be confirmed; no acceptance is recorded.";
inline constexpr std::string_view kLicenceActiveMarkupText =
    "The license contains unsupported active or structural markup.";
inline constexpr std::string_view kLicenceInvalidText = "Invalid license text";
inline constexpr std::string_view kLicenceEntityText = "Unsupported license entity";
inline constexpr std::string_view kLicenceInvalidEntityText = "Invalid license entity";
inline constexpr std::string_view kLicenceXmlContentText = "The license contains unsupported XML content.";
inline constexpr std::string_view kLicenceMarkupText = "Unsupported NVIDIA license markup";
inline constexpr std::string_view kLicenceDisplayLimitText =
    "The NVIDIA driver license is incomplete or exceeds the display limit.";

// The licence text of NVIDIA's licence page, trimmed of white space at both ends.
Result<std::string> extract_nvidia_license_text(std::string_view page);

}  // namespace quillet::vendors::nvidia
