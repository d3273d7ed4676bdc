#pragma once

// The three kinds of page the AMD graphics source reads from AMD's web site
// (a reviewed product's support page, an Adrenalin release's notes, the
// software licence), the policy that admits no other address, the bounded GET
// that fetches them, a cache that asks for each address once per check, and the
// unique-section reader the page readers cut pages with (amd_graphics_licence.h,
// which needs no network).

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/package_hosts.h"
#include "vendors/amd/amd_graphics_licence.h"

namespace quillet::vendors::amd {

inline constexpr std::size_t kMaxAmdGraphicsPageBytes = 2'097'152;

inline constexpr std::string_view kAmdGraphicsOutsidePolicyText =
    "AMD graphics metadata is outside the fixed source policy";
inline constexpr std::string_view kCannotResolveAmdGraphicsText = "Cannot resolve the AMD graphics source";
inline constexpr std::string_view kAmdGraphicsAddressPolicyText =
    "AMD graphics metadata did not resolve to accepted public addresses";
inline constexpr std::string_view kCannotCreateAmdGraphicsRequestText = "Cannot create AMD graphics request";
inline constexpr std::string_view kAmdGraphicsRequestFailedText =
    "The official AMD graphics request failed. Check connectivity and scan again.";
inline constexpr std::string_view kAmdGraphicsUnavailableText =
    "AMD graphics metadata is unavailable or exceeds its supported limit";
inline constexpr std::string_view kCannotReadAmdGraphicsText = "Cannot read AMD graphics metadata";
inline constexpr std::string_view kInvalidAmdGraphicsSizeText = "Invalid AMD graphics document size";
inline constexpr std::string_view kAmdGraphicsNotUtf8Text = "AMD graphics metadata is not UTF-8";

// AMD's web root, "https://" and the host with no path.
std::string amd_web_root();
// AMD's software licence page.
std::string amd_graphics_license_url();

std::string amd_support_page_url(std::string_view product_name);
std::string amd_graphics_release_notes_url(std::string_view adrenalin_version);
// The fixed source policy: release notes, a reviewed product's support page or the licence page.
Result<downloads::PackageUrl> check_amd_graphics_address(std::string_view address);

// 1 byte to 2 MiB of UTF-8 from an address the policy admits.
Result<std::string> fetch_amd_graphics_page(std::string_view address, const downloads::NetworkPolicy& network,
                                            const std::atomic<bool>* cancel = nullptr);

// The pages of one check by their exact address; a failure is not kept.
using AmdGraphicsPageCache = std::map<std::string, std::string, std::less<>>;
Result<std::string> fetch_amd_graphics_page_cached(AmdGraphicsPageCache& cache, std::string_view address,
                                                   const downloads::NetworkPolicy& network,
                                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace quillet::vendors::amd
