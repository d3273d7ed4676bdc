#pragma once

// Where a named manufacturer's packages may come from, and how a redirect's
// target is found from the address that answered it.

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::downloads {

struct PackageSource;

inline constexpr std::size_t kMaxPackageUrlBytes = 4'096;

inline constexpr std::string_view kInvalidPackageUrlText = "Invalid package URL";
inline constexpr std::string_view kUnknownManufacturerText = "This manufacturer is not approved for direct downloads.";
inline constexpr std::string_view kOutsideApprovedHostsText =
    "The download address is outside this manufacturer's approved HTTPS hosts.";

// An address as the parser normalizes it.
struct PackageUrl {
  std::string text{};
  // In ASCII lower case.
  std::string host{};
};

// The address, when it is an "https" address on port 443 without user name,
// password or fragment, of at most 4,096 bytes, on one of the manufacturer's
// own download hosts: those of `source`, the source registered under the
// manufacturer's word (none when no source is).
Result<PackageUrl> approved_package_host(std::string_view url, const PackageSource* source);

// The absolute address that `location` names when read against `base`.
Result<std::string> resolve_against(std::string_view base, std::string_view location);

}  // namespace quillet::downloads
