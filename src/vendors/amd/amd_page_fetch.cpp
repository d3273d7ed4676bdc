/*
 * Fetches AMD metadata pages with one shared request routine and a separate admission check for
 * each source. The chipset and graphics entry points first admit the address under their own
 * policy, then hand the parsed URL and a set of rules to fetch_admitted_amd_page. That routine
 * resolves the host, starts the exchange, judges the response head and reads the bounded body,
 * stopping at the first failure with the text the rules give for that stage. The graphics path
 * adds a UTF-8 check and an optional page cache supplied by the caller.
 */
#include "vendors/amd/amd_pages.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "downloads/official_metadata.h"
#include "formats/url.h"
#include "vendors/amd/amd_graphics_pages.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_package_addresses.h"

namespace quillet::vendors::amd {
namespace {

namespace vendor_hosts = ::quillet::vendors::amd::hosts;

// Rebuilds the path from the parsed segments, each with a slash before it, so the prefix and
// suffix tests work on the path without scheme or host.
std::string path_of(const formats::Url& url) {
  std::string path;
  for (const std::string& segment : url.path) path += "/" + segment;
  return path;
}

bool inside_amd_policy(const formats::Url& url, std::string_view address) {
  if (url.host != vendor_hosts::kAmdWebHost) return false;
  const std::string root(vendor_hosts::kAmdWebRoot);
  // The two fixed pages are matched against the address as written, so another spelling of the
  // same URL is not admitted here.
  if (address == root + std::string(kAmdB650SupportPath) || address == root + std::string(kAmdChipsetLicencePath)) {
    return true;
  }
  const std::string path = path_of(url);
  // The length test keeps the unsigned subtraction below from wrapping should prefix and suffix
  // ever overlap in a short path.
  if (!path.starts_with(kAmdReleaseNotesPrefix) || !path.ends_with(kAmdReleaseNotesSuffix) ||
      path.size() < kAmdReleaseNotesPrefix.size() + kAmdReleaseNotesSuffix.size()) {
    return false;
  }
  std::string middle = path.substr(kAmdReleaseNotesPrefix.size(),
                                   path.size() - kAmdReleaseNotesPrefix.size() - kAmdReleaseNotesSuffix.size());
  std::ranges::replace(middle, '-', '.');
  return parse_amd_version(middle).has_value();
}

constexpr AmdPageFetchRules kChipsetPageRules{.max_bytes = kMaxAmdPageBytes,
                                              .cannot_resolve = kCannotResolveAmdText,
                                              .address_policy = kAmdAddressPolicyText,
                                              .cannot_create = kCannotCreateAmdRequestText,
                                              .request_failed = kAmdRequestFailedText,
                                              .unavailable = kAmdMetadataUnavailableText,
                                              .cannot_read = kCannotReadAmdText,
                                              .invalid_size = kInvalidAmdSizeText};

// The graphics source's pages: 1 byte to 2 MiB, with the graphics source's own texts.
constexpr AmdPageFetchRules kGraphicsPageRules{.max_bytes = kMaxAmdGraphicsPageBytes,
                                               .cannot_resolve = kCannotResolveAmdGraphicsText,
                                               .address_policy = kAmdGraphicsAddressPolicyText,
                                               .cannot_create = kCannotCreateAmdGraphicsRequestText,
                                               .request_failed = kAmdGraphicsRequestFailedText,
                                               .unavailable = kAmdGraphicsUnavailableText,
                                               .cannot_read = kCannotReadAmdGraphicsText,
                                               .invalid_size = kInvalidAmdGraphicsSizeText};

}  // namespace

// Admission is the caller's duty: this routine does not compare the URL with any page policy. It
// replaces lower-level error texts with those in `rules`, so callers see messages that belong to
// their source.
Result<std::string> fetch_admitted_amd_page(const formats::Url& url, const downloads::NetworkPolicy& network,
                                            const std::atomic<bool>* cancel, const AmdPageFetchRules& rules) {
  auto addresses = downloads::resolve_official_host(url, network);
  if (!addresses) {
    // A failed lookup stays `unavailable`, so it can be told apart from a host whose addresses the
    // policy refused.
    if (addresses.error().kind == ErrorKind::unavailable) return fail(ErrorKind::unavailable, rules.cannot_resolve);
    return fail(rules.address_policy);
  }
  // The exchange receives the addresses resolved above, so the connection is tied to the answer
  // that was just checked.
  auto response = downloads::start_official_exchange(url, std::move(*addresses), kAmdPageUserAgent,
                                                     {.read = kAmdPageReadTimeout, .total = kAmdPageTotalTimeout},
                                                     network, downloads::official_cancel_flag(cancel));
  if (!response) {
    const ErrorKind kind = response.error().kind;
    if (kind == ErrorKind::invalid) return fail(rules.cannot_create);
    // Cancellation and timeout keep their kinds so that a caller can tell them from a network
    // failure; the remaining kinds collapse into `unavailable`.
    return fail(kind == ErrorKind::cancelled || kind == ErrorKind::timed_out ? kind : ErrorKind::unavailable,
                rules.request_failed);
  }
  // The head is judged before the body is read, so an unsuitable answer costs no body transfer
  // here.
  if (!downloads::is_whole_metadata_answer((*response)->head(), rules.max_bytes)) {
    return fail(ErrorKind::unavailable, rules.unavailable);
  }
  auto body = downloads::read_official_body(**response, rules.max_bytes);
  if (!body) return fail(body.error().kind, rules.cannot_read);
  // An empty body is an error too, which spares the markup readers a page with nothing in it.
  if (body->empty() || body->size() > rules.max_bytes) return fail(rules.invalid_size);
  return body;
}

Result<std::string> fetch_amd_page(std::string_view address, const downloads::NetworkPolicy& network,
                                   const std::atomic<bool>* cancel) {
  if (auto checked = parse_amd_https_url(address); !checked) return fail(checked.error());
  // The check above returns a PackageUrl, but the policy test and the request need the parsed
  // parts, hence the second parse.
  auto url = formats::parse_absolute_url(address);
  if (!url) return fail(kInvalidAmdUrlText);
  if (!inside_amd_policy(*url, address)) return fail(kAmdOutsidePolicyText);
  return fetch_admitted_amd_page(*url, network, cancel, kChipsetPageRules);
}

Result<std::string> fetch_amd_graphics_page(std::string_view address, const downloads::NetworkPolicy& network,
                                            const std::atomic<bool>* cancel) {
  if (auto admitted = check_amd_graphics_address(address); !admitted) return fail(admitted.error());
  auto url = formats::parse_absolute_url(address);
  if (!url) return fail(kInvalidAmdGraphicsUrlText);
  auto body = fetch_admitted_amd_page(*url, network, cancel, kGraphicsPageRules);
  // Checked once the body is complete, since a character may be split between two reads.
  if (body && !base::is_valid_utf8(*body)) return fail(kAmdGraphicsNotUtf8Text);
  return body;
}

Result<std::string> fetch_amd_graphics_page_cached(AmdGraphicsPageCache& cache, std::string_view address,
                                                   const downloads::NetworkPolicy& network,
                                                   const std::atomic<bool>* cancel) {
  if (const auto found = cache.find(address); found != cache.end()) return found->second;
  auto page = fetch_amd_graphics_page(address, network, cancel);
  // Failures are not stored, so a later call with the same address tries the network again. The
  // key is the address as written.
  if (page) cache.emplace(std::string(address), *page);
  return page;
}

}  // namespace quillet::vendors::amd
