/*
 * Accepts a package address only when it names one installer on Intel's download mirror. The
 * address is parsed, its parts are tested, and the parsed form is written back and compared with
 * the input, so the text handed on is the very text that was checked.
 */
#include "vendors/intel/intel_package_address.h"

#include <algorithm>
#include <string>

#include "formats/url.h"
#include "vendors/intel/intel_hosts.h"

namespace quillet::vendors::intel {
namespace {

constexpr std::string_view kIntelMirrorHost = hosts::kIntelDownloadMirrorHost;
constexpr std::string_view kInstallerSuffix = ".exe";

bool is_intel_file_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_reviewed_path(const formats::Url& url) {
  // Exactly a digit folder and a file name: /12345/setup.exe passes, /12345/a/setup.exe does not.
  if (url.path.size() != 2) return false;
  const std::string& folder = url.path[0];
  const std::string& file = url.path[1];
  return !folder.empty() && folder.size() <= kMaxIntelFolderDigits &&
         std::ranges::all_of(folder, [](char c) { return c >= '0' && c <= '9'; }) &&
         file.size() >= kMinIntelFileNameBytes && file.size() <= kMaxIntelFileNameBytes &&
         std::ranges::all_of(file, is_intel_file_name_character) && file.find("..") == std::string::npos &&
         file.ends_with(kInstallerSuffix);
}

}  // namespace

Result<downloads::PackageUrl> check_intel_package_address(std::string_view address) {
  auto url = formats::parse_absolute_url(address);
  if (!url) return fail(kInvalidIntelAddressText);
  // Port, credentials, query and fragment must all be absent. The comparison with the serialized
  // form refuses a spelling that parsing would normalise.
  const bool accepted = url->scheme == "https" && url->host == kIntelMirrorHost && !url->port &&
                        url->username.empty() && url->password.empty() && !url->query && !url->fragment &&
                        formats::serialize_url(*url) == address && is_reviewed_path(*url);
  if (!accepted) return fail(kIntelAddressPolicyText);
  return downloads::PackageUrl{.text = std::string(address), .host = url->host};
}

}  // namespace quillet::vendors::intel
