#pragma once

// The text readers of AMD's graphics pages that need no network: the
// unique-section reader every page is cut with, and AMD's software licence with
// its Adrenalin supplemental terms as the user reviews it before a graphics
// package download: the agreement section of AMD's licence page reduced to
// plain paragraphs under a strict markup whitelist, and refused unless it is
// complete.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::vendors::amd {

inline constexpr std::size_t kMaxAmdGraphicsSectionBytes = 262'144;
inline constexpr std::string_view kAmdSectionMissingText = "AMD graphics section is missing";
inline constexpr std::string_view kAmdSectionDuplicatedText = "AMD graphics section is duplicated";
inline constexpr std::string_view kAmdSectionTruncatedText = "AMD graphics section is truncated";
inline constexpr std::string_view kAmdSectionLimitText = "AMD graphics section exceeds its limit";

// The text between the one start marker and the first end marker after it.
Result<std::string_view> extract_amd_graphics_section(std::string_view text, std::string_view start,
                                                      std::string_view end);

inline constexpr std::size_t kMaxAmdLicenseMarkupBytes = 131'072;
inline constexpr std::size_t kMinAmdLicenseTextBytes = 8'000;
inline constexpr std::size_t kMaxAmdLicenseTextBytes = 65'536;
inline constexpr std::size_t kMaxAmdLicenseTags = 4'096;
inline constexpr std::size_t kMaxAmdLicenseOpenLevels = 24;

inline constexpr std::string_view kAmdLicenseTitle = "AMD Software End User License Agreement";
inline constexpr std::string_view kAmdLicenseIdentityText = "The AMD graphics software license identity changed";
inline constexpr std::string_view kAmdLicenseReviewLimitText = "The AMD graphics license exceeds its review limit";
inline constexpr std::string_view kAmdLicenseUnsupportedMarkupText =
    "The AMD graphics license contains unsupported markup";
inline constexpr std::string_view kAmdLicenseMarkupLimitText = "The AMD graphics license markup exceeds its limit";
inline constexpr std::string_view kAmdLicenseUnmatchedText = "The AMD graphics license has unmatched markup";
inline constexpr std::string_view kAmdLicenseInvalidText = "Invalid AMD license text";
inline constexpr std::string_view kAmdLicenseEntityText = "Invalid AMD license entity";
inline constexpr std::string_view kAmdLicenseTruncatedText = "The AMD graphics license is truncated";
inline constexpr std::string_view kAmdLicenseUnsupportedContentText =
    "The AMD graphics license contains unsupported content";
inline constexpr std::string_view kAmdLicenseMarkupChangedText = "The AMD graphics license markup changed";
inline constexpr std::string_view kAmdLicenseIncompleteText =
    "The complete AMD graphics license and supplemental terms could not be confirmed";

// The licence text of the licence page's agreement section (the page's
// identity is checked by the caller): its heading, a blank line and the
// paragraphs, trimmed.
Result<std::string> read_amd_graphics_license_agreement(std::string_view page);

// The conversion alone, over the agreement section's markup once its spaces
// and line breaks are written as XML; the untrimmed output.
Result<std::string> convert_amd_license_markup(std::string_view markup);

}  // namespace quillet::vendors::amd
