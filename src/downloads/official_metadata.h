#pragma once

// The one bounded HTTPS GET of the official vendor sources and of the vendor
// package downloads: a host that resolves only to public addresses, the
// connection pinned to exactly those, no redirect followed, no proxy, a fixed
// user agent. The response comes back with its body unread; each caller applies
// its own status, length and body rules; the headers a registered source
// names for its hosts go with every request to them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "formats/url.h"
#include "platform/network.h"

namespace quillet::downloads {

inline constexpr std::string_view kOfficialUserAgent = "Quillet Driver/0.1 official metadata and reviewed downloads";
inline constexpr std::size_t kMaxOfficialAddresses = 32;
inline constexpr std::chrono::seconds kOfficialConnectTimeout{10};
inline constexpr std::uint16_t kOfficialPort = 443;

inline constexpr std::string_view kMissingOfficialHostText = "Missing official vendor host";
inline constexpr std::string_view kCannotResolveOfficialText = "Cannot resolve the official vendor source";
inline constexpr std::string_view kOfficialAddressPolicyText =
    "The official vendor source did not resolve to an accepted public address.";
inline constexpr std::string_view kOfficialRequestFailedText =
    "The official vendor source request failed. Check connectivity and try again.";
// The connection is made to port 443 whatever an address names, so an address
// naming another port would silently reach a different service: refused.
inline constexpr std::string_view kOfficialSchemeOrPortText = "Official vendor addresses must use HTTPS on port 443.";
inline constexpr std::string_view kOfficialReadTimedOutText = "The official vendor source stopped sending its answer.";
inline constexpr std::string_view kOfficialDeadlineText = "The official vendor source exceeded its total time limit.";
inline constexpr std::string_view kOfficialCancelledText = "The official vendor request was cancelled.";

// How long a request may wait: for the response head and for each later body
// read, and for the whole exchange from its start, which a slow trickle of
// bytes cannot stretch.
struct OfficialTimeouts {
  std::chrono::nanoseconds read{};
  std::chrono::nanoseconds total{};
};

// A response whose body is read piece by piece as the caller asks; the exchange
// ends with this object.
class OfficialResponse {
 public:
  virtual ~OfficialResponse() = default;
  virtual const platform::HttpsResponseHead& head() const = 0;
  // The next body bytes, at most into.size(); 0 once the body has ended.
  virtual Result<std::size_t> read(std::span<std::byte> into) = 0;
};

// Asked while the exchange runs; once it answers true the exchange ends as cancelled.
using OfficialCancel = std::function<bool()>;

// A cancel check over a flag; none when there is no flag.
inline OfficialCancel official_cancel_flag(const std::atomic<bool>* flag) {
  if (flag == nullptr) return {};
  return [flag] { return flag->load(); };
}

// `cancelled`, when given, is asked between pieces and while the reader waits;
// `headers` are sent after Accept-Encoding "identity" (those a source
// registered for the host, `PackageSources::headers_for`).
Result<std::unique_ptr<OfficialResponse>> fetch_official_metadata(
    const formats::Url& url, OfficialTimeouts timeouts, const NetworkPolicy& network,
    const OfficialCancel& cancelled = {}, std::vector<std::pair<std::string, std::string>> headers = {});

// The two steps of `fetch_official_metadata`, for a source that words each
// failure itself. The host's addresses: 1 to 32, each one the policy may contact;
// a resolver failure is `unavailable`, an answer outside the rule `invalid`.
Result<std::vector<platform::IpAddress>> resolve_official_host(const formats::Url& url, const NetworkPolicy& network);
// The exchange pinned to `addresses`, sent with `user_agent` and, after
// Accept-Encoding "identity", the `headers` a source's own rules name (byte
// ranges and the revision they are bound to).
Result<std::unique_ptr<OfficialResponse>> start_official_exchange(
    const formats::Url& url, std::vector<platform::IpAddress> addresses, std::string_view user_agent,
    OfficialTimeouts timeouts, const NetworkPolicy& network, const OfficialCancel& cancelled = {},
    std::vector<std::pair<std::string, std::string>> headers = {});

// A metadata answer worth reading: status 200, no Content-Range, no
// Content-Encoding other than one "identity", and no announced length above
// `max_bytes`.
bool is_whole_metadata_answer(const platform::HttpsResponseHead& head, std::size_t max_bytes);

// The whole body of an answer already judged by its head, read up to
// `max_bytes` + 1 so that an overlong body shows: a read failure keeps its kind
// (cancelled, or I/O for any other).
Result<std::string> read_official_body(OfficialResponse& response, std::size_t max_bytes);

}  // namespace quillet::downloads
