#include "vendors/amd/amd_graphics_pages.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "downloads/official_metadata.h"
#include "downloads/vendor_hosts.h"
#include "formats/url.h"
#include "platform/network.h"
#include "vendors/amd/amd_graphics_identity.h"
#include "vendors/amd/amd_package_addresses.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kRadeonSupportPath = "/en/support/downloads/drivers.html/graphics/radeon-rx/radeon-rx-";
constexpr std::string_view kRyzenSupportPath = "/en/support/downloads/drivers.html/processors/ryzen/ryzen-";
constexpr std::string_view kDefaultRyzenSeries = "7000";
constexpr std::string_view kReleaseNotesPath = "/en/resources/support-articles/release-notes/RN-RAD-WIN-";
constexpr std::string_view kLicensePath = "/en/legal/eula/amd-software-eula.html";
constexpr std::string_view kHtmlSuffix = ".html";
// AMD's pages are HTML of a few hundred kilobytes; the whole wait per read and
// for the exchange is the one the other official sources use.
constexpr download::OfficialTimeouts kAmdGraphicsTimeouts{std::chrono::seconds(25), std::chrono::seconds(60)};

std::string with_char_replaced(std::string_view text, char from, char to) {
  std::string out(text);
  std::ranges::replace(out, from, to);
  return out;
}

bool is_release_notes_address(std::string_view text) {
  const std::string prefix = amd_web_root() + std::string(kReleaseNotesPath);
  if (!text.starts_with(prefix) || !text.ends_with(kHtmlSuffix) || text.size() < prefix.size() + kHtmlSuffix.size())
    return false;
  const std::string_view middle = text.substr(prefix.size(), text.size() - prefix.size() - kHtmlSuffix.size());
  return is_adrenalin_version(with_char_replaced(middle, '-', '.'));
}

bool is_support_page_address(std::string_view text) {
  const auto radeon = radeon_products();
  const auto ryzen = ryzen_desktop_processors();
  return std::ranges::any_of(radeon,
                             [&](const RadeonProduct& row) { return text == amd_support_page_url(row.name); }) ||
         std::ranges::any_of(ryzen,
                             [&](const RyzenDesktopProcessor& row) { return text == amd_support_page_url(row.name); });
}

std::optional<std::uint64_t> announced_length(const platform::HttpsResponseHead& head) {
  const auto values = head.values("content-length");
  if (values.size() != 1) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(values[0].data(), values[0].data() + values[0].size(), length);
  if (error != std::errc() || end != values[0].data() + values[0].size()) return std::nullopt;
  return length;
}

// No encoding header, or exactly "identity": the body is read as sent.
bool plain_encoding(const platform::HttpsResponseHead& head) {
  const auto values = head.values("content-encoding");
  return std::ranges::all_of(values, [](std::string_view value) { return value == "identity"; });
}

}  // namespace

std::string amd_web_root() { return "https://" + std::string(download::vendor_hosts::kAmdWebHost); }

std::string amd_graphics_license_url() { return amd_web_root() + std::string(kLicensePath); }

std::string amd_support_page_url(std::string_view product_name) {
  const std::string slug = with_char_replaced(base::ascii_lower(product_name), ' ', '-');
  if (const auto radeon = find_radeon_product(product_name)) {
    return amd_web_root() + std::string(kRadeonSupportPath) + std::string(radeon->series) + "-series/" + slug +
           std::string(kHtmlSuffix);
  }
  const auto identity = ryzen_graphics_identity(product_name);
  const std::string_view series = identity ? identity->series : kDefaultRyzenSeries;
  return amd_web_root() + std::string(kRyzenSupportPath) + std::string(series) + "-series/" + slug +
         std::string(kHtmlSuffix);
}

std::string amd_graphics_release_notes_url(std::string_view adrenalin_version) {
  return amd_web_root() + std::string(kReleaseNotesPath) + with_char_replaced(adrenalin_version, '.', '-') +
         std::string(kHtmlSuffix);
}

Result<download::PackageUrl> check_amd_graphics_address(std::string_view address) {
  auto url = parse_amd_graphics_url(address);
  if (!url) return url;
  if (is_release_notes_address(address) || is_support_page_address(address) || address == amd_graphics_license_url())
    return url;
  return fail(kAmdGraphicsOutsidePolicyText);
}

Result<std::string> fetch_amd_graphics_page(std::string_view address, const download::NetworkPolicy& network,
                                            const std::atomic<bool>* cancel) {
  if (auto admitted = check_amd_graphics_address(address); !admitted) return fail(admitted.error());
  auto url = formats::parse_absolute_url(address);
  if (!url) return fail(kInvalidAmdGraphicsUrlText);
  auto response = download::fetch_official_metadata(*url, kAmdGraphicsTimeouts, network, cancel);
  if (!response) return fail(response.error());
  const platform::HttpsResponseHead& head = (*response)->head();
  const auto length = announced_length(head);
  if (head.status != 200 || !head.values("content-range").empty() || !plain_encoding(head) ||
      (length && *length > kMaxAmdGraphicsPageBytes)) {
    return fail(ErrorKind::unavailable, kAmdGraphicsUnavailableText);
  }
  std::string body;
  std::vector<std::byte> piece(platform::kHttpsBodyPieceBytes);
  while (body.size() <= kMaxAmdGraphicsPageBytes) {
    const std::size_t room = kMaxAmdGraphicsPageBytes + 1 - body.size();
    auto read = (*response)->read(std::span(piece).first(std::min(room, piece.size())));
    if (!read) {
      const ErrorKind kind = read.error().kind == ErrorKind::cancelled ? ErrorKind::cancelled : ErrorKind::io;
      return fail(kind, kCannotReadAmdGraphicsText);
    }
    if (*read == 0) break;
    body.append(reinterpret_cast<const char*>(piece.data()), *read);
  }
  if (body.empty() || body.size() > kMaxAmdGraphicsPageBytes) return fail(kInvalidAmdGraphicsSizeText);
  if (!base::is_valid_utf8(body)) return fail(kAmdGraphicsNotUtf8Text);
  return body;
}

Result<std::string> fetch_amd_graphics_page_cached(AmdGraphicsPageCache& cache, std::string_view address,
                                                   const download::NetworkPolicy& network,
                                                   const std::atomic<bool>* cancel) {
  if (const auto found = cache.find(address); found != cache.end()) return found->second;
  auto page = fetch_amd_graphics_page(address, network, cancel);
  if (page) cache.emplace(std::string(address), *page);
  return page;
}

}  // namespace quillet::vendors::amd
