/*
 * Judges addresses by the parts libcurl parses out of them, not by searching the raw text. A first
 * address goes straight to approved_package_host; a redirect's Location is made absolute by
 * resolve_against and must then pass approved_package_host too, since resolving approves nothing.
 */
#include "downloads/package_hosts.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/ascii.h"
#include "downloads/package_sources.h"

namespace quillet::downloads {
namespace {

constexpr std::string_view kInvalidRedirectAddressText = "Invalid redirect address";

struct UrlDeleter {
  void operator()(CURLU* url) const { ::curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { ::curl_free(text); }
};

// One part of the address; nothing when the address has none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  // libcurl allocates the string and leaves it to the caller to free; CurlText does so on both
  // returns, after the copy is made.
  CurlText value;
  if (::curl_url_get(url, which, &value.text, flags) != CURLUE_OK) return std::nullopt;
  return std::string(value.text);
}

std::optional<UrlHandle> parse(std::string_view text) {
  UrlHandle url(::curl_url());
  if (!url || ::curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url;
}

}  // namespace

Result<PackageUrl> approved_package_host(std::string_view url_text, const PackageSource* source) {
  const std::optional<UrlHandle> url = parse(url_text);
  if (!url) return fail(kInvalidPackageUrlText);
  // Tested before `source` is dereferenced below.
  if (source == nullptr || source->package_hosts.empty()) return fail(kUnknownManufacturerText);
  const std::optional<std::string> host = part(url->get(), CURLUPART_HOST);
  const std::string lower_host = host ? base::ascii_lower(*host) : std::string();
  // CURLU_DEFAULT_PORT makes an "https" address without a port answer "443", so it passes while
  // ":8443" fails. The host must equal a listed one; a subdomain of it does not match.
  const bool approved = url_text.size() <= kMaxPackageUrlBytes && part(url->get(), CURLUPART_SCHEME) == "https" &&
                        !part(url->get(), CURLUPART_USER) && !part(url->get(), CURLUPART_PASSWORD) &&
                        part(url->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == "443" &&
                        !part(url->get(), CURLUPART_FRAGMENT) && !lower_host.empty() &&
                        std::ranges::find(source->package_hosts, lower_host) != source->package_hosts.end();
  if (!approved) return fail(kOutsideApprovedHostsText);
  const std::optional<std::string> normalized = part(url->get(), CURLUPART_URL);
  if (!normalized) return fail(kInvalidPackageUrlText);
  return PackageUrl{*normalized, lower_host};
}

Result<std::string> resolve_against(std::string_view base, std::string_view location) {
  const std::optional<UrlHandle> url = parse(base);
  if (!url || ::curl_url_set(url->get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) {
    return fail(kInvalidRedirectAddressText);
  }
  const std::optional<std::string> resolved = part(url->get(), CURLUPART_URL);
  if (!resolved) return fail(kInvalidRedirectAddressText);
  return *resolved;
}

}  // namespace quillet::downloads
