/*
 * Fetches one metadata body from a short list of fixed HTTPS addresses. The address is parsed, its
 * form checked and its host and path matched before a request is sent; then the answer's head is
 * judged before its body is read.
 */
#include "vendors/nvidia/nvidia_metadata_request.h"

#include "formats/url.h"
#include "vendors/nvidia/nvidia_hosts.h"

namespace quillet::vendors::nvidia {
namespace {

std::string path_of(const formats::Url& url) {
  std::string path;
  for (const std::string& segment : url.path) path += "/" + segment;
  return path.empty() ? "/" : path;
}

// Which of NVIDIA's fixed metadata addresses this is.
bool inside_nvidia_policy(const formats::Url& url, std::string_view address) {
  // The two service paths are compared without the query, so their parameters may vary. The
  // licence must match as the complete address text.
  const std::string path = path_of(url);
  if (url.host == hosts::kNvidiaWebHost) {
    return path == hosts::kNvidiaLookupPath || address == hosts::kNvidiaLicenseUrl;
  }
  return url.host == hosts::kNvidiaDriverServicesHost && path == hosts::kNvidiaDriverServicePath;
}

}  // namespace

Result<std::string> request_nvidia_driver_lookup(std::string_view address, const downloads::NetworkPolicy& network,
                                                 const std::atomic<bool>* cancel) {
  auto url = formats::parse_absolute_url(address);
  if (!url) return fail(kInvalidNvidiaUrlText);
  // An explicit port is refused even when it is the default one, as are credentials and a
  // fragment.
  if (url->scheme != "https" || !url->username.empty() || !url->password.empty() || url->port.has_value() ||
      url->fragment.has_value() || address.size() > kMaxNvidiaAddressBytes) {
    return fail(kUnsupportedNvidiaAddressText);
  }
  if (!inside_nvidia_policy(*url, address)) return fail(kNvidiaOutsidePolicyText);
  auto response = downloads::fetch_official_metadata(*url, kNvidiaMetadataTimeouts, network,
                                                     downloads::official_cancel_flag(cancel));
  if (!response) return fail(response.error());
  if (!downloads::is_whole_metadata_answer((*response)->head(), kMaxNvidiaMetadataBytes)) {
    return fail(ErrorKind::unavailable, kNvidiaMetadataUnavailableText);
  }
  auto body = downloads::read_official_body(**response, kMaxNvidiaMetadataBytes);
  if (!body) return fail(body.error().kind, kCannotReadNvidiaMetadataText);
  // A good head does not rule out an empty body. Exactly 2,097,152 bytes still pass; one more is
  // refused.
  if (body->empty() || body->size() > kMaxNvidiaMetadataBytes) return fail(kInvalidNvidiaMetadataSizeText);
  return body;
}

}  // namespace quillet::vendors::nvidia
