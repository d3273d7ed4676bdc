/*
 * Sends one GET for a package address and sorts the answer by its head into a redirect or a body
 * ready to be read. A 3xx status is taken out first, because the head check accepts no redirect.
 * Other heads must pass check_vendor_response_head, and the length it returns travels with the
 * response as its declared length. The second entry point wraps the first for callers that can use
 * only a body.
 */
#include "package_library/vendor_response.h"

#include <utility>

#include "downloads/official_metadata.h"
#include "formats/url.h"

namespace quillet::package_library {
namespace {

// Both ends are inclusive, so 300, 302 and 399 count as redirects while 299 and 400 go on to the
// head check.
constexpr int kFirstRedirectStatus = 300;
constexpr int kLastRedirectStatus = 399;

// The official GET's response once its head has passed, read as it arrives.
class OfficialPackageResponse final : public VendorResponse {
 public:
  OfficialPackageResponse(std::unique_ptr<downloads::OfficialResponse> response, std::uint64_t declared)
      : response_(std::move(response)), declared_(declared) {}

  // Holds a value for every response of this class, since one is built only after the head check
  // has returned a length.
  std::optional<std::uint64_t> declared_length() const override { return declared_; }
  Result<std::size_t> read(std::span<std::byte> into) override { return response_->read(into); }

 private:
  std::unique_ptr<downloads::OfficialResponse> response_;
  std::uint64_t declared_;
};

}  // namespace

Result<VendorAnswer> open_https_vendor_answer(const downloads::PackageUrl& url, const downloads::NetworkPolicy& network,
                                              const downloads::PackageSources& sources,
                                              const downloads::DownloadMonitor& monitor) {
  auto parsed = formats::parse_absolute_url(url.text);
  if (!parsed) return fail(downloads::kMissingOfficialHostText);
  // A package may take far longer than any one wait, so the whole exchange is
  // bounded by the network policy's request limit rather than the per-wait one.
  const downloads::OfficialTimeouts timeouts{kVendorPackageWaitTimeout, network.request_timeout()};
  std::vector<std::pair<std::string, std::string>> headers;
  for (const downloads::HostHeader& header : sources.headers_for(url.host))
    headers.emplace_back(header.name, header.value);
  auto response = fetch_official_metadata(
      *parsed, timeouts, network, [&monitor] { return monitor.cancel_requested(); }, std::move(headers));
  if (!response) return fail(response.error());
  const platform::HttpsResponseHead& head = (*response)->head();
  // The status alone decides: a 302 without a Location header still answers as a redirect, with an
  // empty list of locations.
  if (head.status >= kFirstRedirectStatus && head.status <= kLastRedirectStatus) {
    VendorRedirect redirect;
    for (std::string_view value : head.values("Location")) redirect.locations.emplace_back(value);
    // The redirect's body is dropped unread with its exchange.
    return VendorAnswer{.redirect = std::move(redirect), .response = nullptr};
  }
  auto length = check_vendor_response_head(head);
  if (!length) return fail(length.error());
  return VendorAnswer{.redirect = std::nullopt,
                      .response = std::make_unique<OfficialPackageResponse>(std::move(*response), *length)};
}

Result<std::unique_ptr<VendorResponse>> open_https_vendor_response(const downloads::PackageUrl& url,
                                                                   const downloads::NetworkPolicy& network,
                                                                   const downloads::PackageSources& sources,
                                                                   const downloads::DownloadMonitor& monitor) {
  auto answer = open_https_vendor_answer(url, network, sources, monitor);
  if (!answer) return fail(answer.error());
  // Without this test a redirect would reach the caller as a successful result holding a null
  // response.
  if (answer->redirect) return fail(ErrorKind::unavailable, kIncompleteResponseText);
  return std::move(answer->response);
}

}  // namespace quillet::package_library
