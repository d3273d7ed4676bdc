#pragma once

// Where an Intel driver package may come from: one installer file on Intel's
// download mirror, in the address's one canonical form.

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "downloads/package_hosts.h"

namespace quillet::vendors::intel {

inline constexpr std::size_t kMaxIntelFolderDigits = 12;
inline constexpr std::size_t kMinIntelFileNameBytes = 4;
inline constexpr std::size_t kMaxIntelFileNameBytes = 128;

inline constexpr std::string_view kInvalidIntelAddressText = "Invalid Intel package address";
inline constexpr std::string_view kIntelAddressPolicyText =
    "The Intel package address is outside the reviewed download mirror policy.";

Result<downloads::PackageUrl> check_intel_package_address(std::string_view address);

}  // namespace quillet::vendors::intel
