#include "vendors/amd/amd_pages.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "downloads/official_metadata.h"
#include "downloads/vendor_hosts.h"
#include "formats/url.h"
#include "vendors/amd/amd_package_addresses.h"

namespace quillet::vendors::amd {
namespace {

namespace vendor_hosts = download::vendor_hosts;

std::string path_of(const formats::Url& url) {
  std::string path;
  for (const std::string& segment : url.path) path += "/" + segment;
  return path;
}

bool inside_amd_policy(const formats::Url& url, std::string_view address) {
  if (url.host != vendor_hosts::kAmdWebHost) return false;
  const std::string root(vendor_hosts::kAmdWebRoot);
  if (address == root + std::string(kAmdB650SupportPath) || address == root + std::string(kAmdChipsetLicencePath)) {
    return true;
  }
  const std::string path = path_of(url);
  if (!path.starts_with(kAmdReleaseNotesPrefix) || !path.ends_with(kAmdReleaseNotesSuffix) ||
      path.size() < kAmdReleaseNotesPrefix.size() + kAmdReleaseNotesSuffix.size()) {
    return false;
  }
  std::string middle = path.substr(kAmdReleaseNotesPrefix.size(),
                                   path.size() - kAmdReleaseNotesPrefix.size() - kAmdReleaseNotesSuffix.size());
  std::ranges::replace(middle, '-', '.');
  return parse_amd_version(middle).has_value();
}

}  // namespace

Result<std::string> fetch_amd_page(std::string_view address, const download::NetworkPolicy& network,
                                   const std::atomic<bool>* cancel) {
  if (auto checked = parse_amd_https_url(address); !checked) return fail(checked.error());
  auto url = formats::parse_absolute_url(address);
  if (!url) return fail(kInvalidAmdUrlText);
  if (!inside_amd_policy(*url, address)) return fail(kAmdOutsidePolicyText);
  auto addresses = download::resolve_official_host(*url, network);
  if (!addresses) {
    if (addresses.error().kind == ErrorKind::unavailable) return fail(ErrorKind::unavailable, kCannotResolveAmdText);
    return fail(kAmdAddressPolicyText);
  }
  auto response =
      download::start_official_exchange(*url, std::move(*addresses), kAmdPageUserAgent,
                                        {.read = kAmdPageReadTimeout, .total = kAmdPageTotalTimeout}, network, cancel);
  if (!response) {
    const ErrorKind kind = response.error().kind;
    if (kind == ErrorKind::invalid) return fail(kCannotCreateAmdRequestText);
    return fail(kind == ErrorKind::cancelled || kind == ErrorKind::timed_out ? kind : ErrorKind::unavailable,
                kAmdRequestFailedText);
  }
  if (!download::is_whole_metadata_answer((*response)->head(), kMaxAmdPageBytes)) {
    return fail(ErrorKind::unavailable, kAmdMetadataUnavailableText);
  }
  auto body = download::read_official_body(**response, kMaxAmdPageBytes);
  if (!body) return fail(body.error().kind, kCannotReadAmdText);
  if (body->empty() || body->size() > kMaxAmdPageBytes) return fail(kInvalidAmdSizeText);
  return body;
}

}  // namespace quillet::vendors::amd
