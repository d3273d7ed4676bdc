#pragma once

// The request that opens a vendor package transfer: the reviewed address, at
// most three redirects each held to the same address policy and the reviewed
// file path, a cancel honoured before every request and after every answer,
// and only a complete, uncompressed answer (no `content-range`, a
// `content-encoding` of identity at most) of an exact `content-length` from 1
// byte to 2 GiB handed on, its body unread.

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "downloads/package_hosts.h"
#include "downloads/verified_download.h"
#include "package_library/vendor_response.h"
#include "package_library/vendor_transfer.h"

namespace quillet::vendors {

inline constexpr int kMaxVendorRedirects = 3;

inline constexpr std::string_view kRedirectLimitText = "Vendor download exceeded its redirect limit";
inline constexpr std::string_view kRedirectWithoutAddressText = "Vendor redirect lacks an address";
inline constexpr std::string_view kInvalidRedirectText = "Invalid vendor redirect";
inline constexpr std::string_view kRedirectChangedPackageText = "Vendor redirect changed the reviewed package";

// Sends one GET for the address and answers without following a redirect.
using VendorRequester = std::function<Result<package_library::VendorAnswer>(const downloads::PackageUrl& address,
                                                                            const downloads::DownloadMonitor& monitor)>;

// The vendor's address policy applied to an address text.
using VendorAddressPolicy = std::function<Result<downloads::PackageUrl>(std::string_view address)>;

Result<void> check_vendor_download_cancelled(const downloads::DownloadMonitor& monitor);

Result<std::unique_ptr<package_library::VendorResponse>> open_vendor_download_response(
    std::string_view package_url, const VendorAddressPolicy& policy, const VendorRequester& request,
    const downloads::DownloadMonitor& monitor);

}  // namespace quillet::vendors
