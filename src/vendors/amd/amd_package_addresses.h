#pragma once

// The AMD package address rules: an AMD address in its one canonical HTTPS
// form, and the exact download addresses of the published chipset bundle and
// of the recommended Adrenalin package.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "downloads/package_hosts.h"

namespace quillet::vendors::amd {

inline constexpr std::size_t kMaxAmdAddressBytes = 2'048;
inline constexpr std::size_t kMaxAmdVersionBytes = 27;
inline constexpr std::size_t kMaxAdrenalinVersionBytes = 12;

inline constexpr std::string_view kInvalidAmdUrlText = "Invalid AMD URL";
inline constexpr std::string_view kUnsupportedAmdAddressText = "Unsupported AMD HTTPS address";
inline constexpr std::string_view kInvalidAmdGraphicsUrlText = "Invalid AMD graphics URL";
inline constexpr std::string_view kUnsupportedAmdGraphicsAddressText = "Unsupported AMD graphics HTTPS address";
inline constexpr std::string_view kChipsetPackageText =
    "AMD chipset package does not match the published bundle revision";
inline constexpr std::string_view kGraphicsPackageText =
    "AMD graphics package does not match the reviewed recommended product download";

// Four dot-separated decimal parts, each at most 65535.
std::optional<std::array<std::uint16_t, 4>> parse_amd_version(std::string_view text);
// Three dot-separated parts of 1 to 3 digits, no leading zero in a longer part.
bool is_adrenalin_version(std::string_view text);

Result<downloads::PackageUrl> parse_amd_https_url(std::string_view text);
Result<downloads::PackageUrl> parse_amd_graphics_url(std::string_view text);

Result<downloads::PackageUrl> amd_chipset_archive_url(std::string_view address, std::string_view version);
Result<downloads::PackageUrl> amd_graphics_archive_url(std::string_view address, std::string_view version);

}  // namespace quillet::vendors::amd
