/*
 * Decides by comparing text alone whether a vendor's pack or catalog address may be used. Both
 * checks parse the address, rebuild its path with url_path and compare that path and the host
 * case-sensitively with fixed values. The pack check chooses its rule by vendor and answers the
 * address serialized anew with its host; the catalog check answers the parsed address. They share
 * is_plain_https, which does not look at the query, so each refuses a query itself. No state is
 * kept between calls.
 */
#include "vendors/oem/oem_addresses.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "base/ascii.h"
#include "vendors/oem/oem_hosts.h"

namespace quillet::vendors::oem {
namespace {

namespace hosts = ::quillet::vendors::oem::hosts;

constexpr std::string_view kLenovoPackPrefix = "/pccbbs/";
// Takes in the "sp" that starts the folder name, so what follows it begins with the folder's low
// number.
constexpr std::string_view kSoftPaqPrefix = "/pub/softpaq/sp";
constexpr std::string_view kSoftPaqFilePrefix = "sp";
constexpr std::string_view kSoftPaqFileSuffix = ".exe";
constexpr std::size_t kMinSoftPaqDigits = 5;
constexpr std::size_t kMaxSoftPaqDigits = 8;
// A SoftPaq folder spans fewer numbers than this.
constexpr std::uint32_t kMaxSoftPaqFolderSpan = 500;

struct CatalogAddress {
  std::string_view host;
  std::string_view path;
};

constexpr std::array<CatalogAddress, 5> kCatalogAddresses{{
    {hosts::kLenovoDownloadHost, kLenovoCatalogPath},
    {hosts::kDellDownloadHost, kDellCatalogPath},
    {hosts::kDellDownloadsHost, kDellCatalogPath},
    {hosts::kHpFtpHost, kHpFtpCatalogPath},
    {hosts::kHpCloudCatalogHost, kHpCloudCatalogPath},
}};

// 5 to 8 ASCII digits and nothing else.
std::optional<std::uint32_t> softpaq_number(std::string_view text) {
  if (text.size() < kMinSoftPaqDigits || text.size() > kMaxSoftPaqDigits ||
      !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  // Eight digits give at most 99,999,999, which fits 32 bits, so the conversion cannot fail and
  // its result is not read.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// An unknown vendor word fits nowhere. Dell's hosts accept any path here, which leaves the file
// ending to the caller as the only limit on it.
bool fits_pack_location(std::string_view vendor, const formats::Url& url, const std::string& path) {
  if (vendor == kDellVendor) return url.host == hosts::kDellDownloadHost || url.host == hosts::kDellDownloadsHost;
  if (vendor == kLenovoVendor) return url.host == hosts::kLenovoDownloadHost && path.starts_with(kLenovoPackPrefix);
  if (vendor == kHpVendor) {
    return (url.host == hosts::kHpFtpHost || url.host == hosts::kHpExternalFtpHost) &&
           hp_softpaq_path_name(path).has_value();
  }
  return false;
}

bool is_plain_https(const formats::Url& url) {
  return url.scheme == "https" && !url.port.has_value() && url.username.empty() && url.password.empty() &&
         !url.fragment.has_value();
}

}  // namespace

std::string url_path(const formats::Url& url) {
  std::string path;
  // The segments "pub" and "a" give "/pub/a"; no segments give an empty path, not "/".
  for (const std::string& segment : url.path) path += "/" + segment;
  return path;
}

Result<downloads::PackageUrl> check_oem_package_url(std::string_view vendor, std::string_view url_text) {
  const auto url = formats::parse_absolute_url(url_text);
  if (!url) return fail(kInvalidOemPackageUrlText);
  const std::string path = url_path(*url);
  const std::size_t dot = path.rfind('.');
  // Without a dot the whole path is compared. It is empty or starts with "/", so it can equal
  // neither ending.
  const std::string ending = base::ascii_lower(dot == std::string::npos ? path : path.substr(dot + 1));
  if (url_text.size() > kMaxOemPackageUrlBytes || url->host.empty() || !fits_pack_location(vendor, *url, path) ||
      !is_plain_https(*url) || url->query.has_value() || (ending != "cab" && ending != "exe")) {
    return fail(kOemPackageOutsideText);
  }
  return downloads::PackageUrl{formats::serialize_url(*url), url->host};
}

// In "/pub/softpaq/sp150001-150500/sp150123.exe" the folder spans 499 and 150123 lies within it,
// so the answer is "sp150123".
std::optional<std::string> hp_softpaq_path_name(std::string_view path) {
  if (!path.starts_with(kSoftPaqPrefix)) return std::nullopt;
  const std::string_view rest = path.substr(kSoftPaqPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view folder = rest.substr(0, slash);
  // Further slashes stay in this part and are refused later, because the number may hold digits
  // only.
  const std::string_view file = rest.substr(slash + 1);
  const std::size_t dash = folder.find('-');
  if (dash == std::string_view::npos || !file.starts_with(kSoftPaqFilePrefix) || !file.ends_with(kSoftPaqFileSuffix) ||
      file.size() < kSoftPaqFilePrefix.size() + kSoftPaqFileSuffix.size()) {
    return std::nullopt;
  }
  const std::string_view name = file.substr(0, file.size() - kSoftPaqFileSuffix.size());
  const auto low = softpaq_number(folder.substr(0, dash));
  const auto high = softpaq_number(folder.substr(dash + 1));
  const auto number = softpaq_number(name.substr(kSoftPaqFilePrefix.size()));
  // The order test must come before the subtraction: these are unsigned, and a high below low
  // would wrap to a huge span.
  if (!low || !high || !number || *high < *low || *high - *low >= kMaxSoftPaqFolderSpan || *number < *low ||
      *number > *high) {
    return std::nullopt;
  }
  return std::string(name);
}

Result<formats::Url> check_oem_metadata_url(std::string_view url_text) {
  auto url = formats::parse_absolute_url(url_text);
  if (!url) return fail(kInvalidMetadataUrlText);
  const std::string path = url_path(*url);
  // Host and path must match in the same row, so one vendor's path on another vendor's host is
  // refused. The catalog fetch also runs each redirect target through this check.
  const bool listed = std::ranges::any_of(kCatalogAddresses, [&](const CatalogAddress& address) {
    return url->host == address.host && path == address.path;
  });
  if (!listed || !is_plain_https(*url) || url->query.has_value()) return fail(kOemMetadataNotApprovedText);
  return std::move(*url);
}

}  // namespace quillet::vendors::oem
