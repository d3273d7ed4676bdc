/*
 * Opens the response to a vendor package by following redirects itself, one request at a time. The
 * policy accepts the first address and fixes the file path; a redirect target then has to resolve
 * against the address that sent it, pass the same policy and keep that path before it becomes the
 * next request. The first answer without a redirect ends the loop and its response goes to the
 * caller.
 */
#include "vendors/common/vendor_download_request.h"

#include <string>
#include <utility>

#include "formats/url.h"

namespace quillet::vendors {
namespace {

// Visible ASCII, spaces and tabs only.
bool is_plain_location(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

// The path of an address the policy accepted; nothing when it does not parse.
std::optional<std::string> address_path(std::string_view address) {
  auto url = formats::parse_absolute_url(address);
  if (!url) return std::nullopt;
  std::string path;
  for (const std::string& segment : url->path) path += "/" + segment;
  return path;
}

}  // namespace

Result<void> check_vendor_download_cancelled(const downloads::DownloadMonitor& monitor) {
  if (monitor.cancel_requested()) return fail(ErrorKind::cancelled, package_library::kVendorCancelledText);
  return {};
}

Result<std::unique_ptr<package_library::VendorResponse>> open_vendor_download_response(
    std::string_view package_url, const VendorAddressPolicy& policy, const VendorRequester& request,
    const downloads::DownloadMonitor& monitor) {
  auto reviewed = policy(package_url);
  if (!reviewed) return fail(reviewed.error());
  const std::optional<std::string> reviewed_path = address_path(reviewed->text);
  downloads::PackageUrl current = *reviewed;
  // This covers the first request; the check at the end of the loop covers those that follow a
  // redirect.
  if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
  for (int request_number = 1;; ++request_number) {
    auto answer = request(current, monitor);
    // A cancel that ended the exchange is reported as the cancel it was.
    if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
    if (!answer) return fail(answer.error());
    if (!answer->redirect) return std::move(answer->response);
    // With a limit of 3, the redirects that answer requests 1 to 3 are followed and one that
    // answers request 4 fails.
    if (request_number > kMaxVendorRedirects) return fail(kRedirectLimitText);
    const std::vector<std::string>& locations = answer->redirect->locations;
    // Two locations are refused even when they are equal.
    if (locations.size() != 1 || !is_plain_location(locations.front())) return fail(kRedirectWithoutAddressText);
    auto resolved = downloads::resolve_against(current.text, locations.front());
    if (!resolved) return fail(kInvalidRedirectText);
    auto next = policy(*resolved);
    if (!next) return fail(next.error());
    const std::optional<std::string> next_path = address_path(next->text);
    // Without the first test, two addresses that both fail to parse would compare as equal paths.
    if (!reviewed_path || next_path != reviewed_path) return fail(kRedirectChangedPackageText);
    current = std::move(*next);
    if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
  }
}

}  // namespace quillet::vendors
