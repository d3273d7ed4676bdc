#pragma once

// A vendor package response over the official GET (one pinned HTTPS exchange,
// no redirect followed), read piece by piece as the transfer asks. The head is
// checked before the response is answered: status 200, no range, no content
// encoding and an exact length from 1 byte to 2 GiB.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/package_hosts.h"
#include "downloads/verified_download.h"
#include "package_library/vendor_transfer.h"
#include "platform/network.h"

namespace quillet::package_library {

// The longest wait for the answer's head and for each later piece of its body.
inline constexpr std::chrono::seconds kVendorPackageWaitTimeout{30};

inline constexpr std::string_view kIncompleteResponseText =
    "The vendor did not return a complete uncompressed package response.";
inline constexpr std::string_view kNoExactLengthText = "The vendor did not provide an accepted exact package length";

// The head of a vendor's answer, whoever sent it: the exact length it announces.
Result<std::uint64_t> check_vendor_response_head(const platform::HttpsResponseHead& head);

// A redirect answer: the values of its `location` header, in the order sent.
struct VendorRedirect {
  std::vector<std::string> locations{};
};

// One answer to a package request: a redirect, dropped unread, or the package
// response, its head already held to the rules above.
struct VendorAnswer {
  std::optional<VendorRedirect> redirect{};
  std::unique_ptr<VendorResponse> response{};
};

// Requests the approved address once, with the headers `sources` registered
// for its host; a redirect is answered, not followed.
Result<VendorAnswer> open_https_vendor_answer(const downloads::PackageUrl& url, const downloads::NetworkPolicy& network,
                                              const downloads::PackageSources& sources,
                                              const downloads::DownloadMonitor& monitor);

// Requests the approved address; redirects are not followed here, so a vendor
// whose package moves answers with a refusal until its own redirect rules are
// applied by its caller.
Result<std::unique_ptr<VendorResponse>> open_https_vendor_response(const downloads::PackageUrl& url,
                                                                   const downloads::NetworkPolicy& network,
                                                                   const downloads::PackageSources& sources,
                                                                   const downloads::DownloadMonitor& monitor);

}  // namespace quillet::package_library
