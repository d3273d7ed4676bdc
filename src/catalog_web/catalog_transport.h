#pragma once

// One HTTPS exchange with the update catalog's web site, returning the page as
// UTF-8 text. Only the site's three page addresses are reached, search requests
// are paced, the host is resolved through the bounded endpoint resolution with
// a short-lived address cache, connections go only to the resolved addresses,
// and the answer must come from one of them within fixed size limits. Every
// blocking step watches the caller's deadline and cancel flag.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/result.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "downloads/endpoint_resolution.h"
#include "platform/network.h"

namespace quillet::catalog_web {

inline constexpr std::string_view kCatalogHost = "www.catalog.update.microsoft.com";
inline constexpr std::string_view kSearchPath = "/Search.aspx";
inline constexpr std::string_view kDetailPath = "/ScopedViewInline.aspx";
inline constexpr std::string_view kDownloadDialogPath = "/DownloadDialog.aspx";

inline constexpr std::size_t kMaxCatalogHtmlBytes = 2'097'152;
// Bodies are copied and decoded in slices this large, the cancel flag read between them.
inline constexpr std::size_t kCatalogBodySliceBytes = 16'384;
inline constexpr std::chrono::seconds kRequestTimeBound{40};
inline constexpr std::chrono::seconds kAttemptTimeBound{20};
inline constexpr int kMaxRequestAttempts = 2;
inline constexpr std::chrono::seconds kAddressCacheLifetime{30};
inline constexpr std::chrono::milliseconds kWaitSlice{25};
inline constexpr std::chrono::milliseconds kResolutionRetrySlice{10};
inline constexpr std::chrono::seconds kConnectTimeout{5};
inline constexpr std::chrono::seconds kIdleConnectionTimeout{30};
// A search keeps one connection of its own; detail and dialog requests share more.
inline constexpr std::size_t kSearchIdleConnections = 1;
inline constexpr std::size_t kSharedIdleConnections = 48;

inline constexpr std::chrono::milliseconds kSearchPacerInterval{100};
inline constexpr std::uint32_t kSearchPacerBurst = 20;
inline constexpr std::chrono::seconds kSlowPacerInterval{1};
inline constexpr std::uint32_t kSlowPacerBurst = 1;

inline constexpr std::string_view kRuntimeUnavailableText = "Catalog network runtime unavailable";
inline constexpr std::string_view kCancelledText = "Hardware catalog search cancelled";
inline constexpr std::string_view kTimedOutText = "Hardware catalog search timed out";
inline constexpr std::string_view kUnsupportedEndpointText = "Unsupported Microsoft metadata endpoint";
inline constexpr std::string_view kPacingUnavailableText = "Catalog request pacing unavailable";
inline constexpr std::string_view kGateUnavailableText = "Catalog DNS coordination is unavailable";
inline constexpr std::string_view kAddressCacheUnavailableText = "Catalog DNS cache is unavailable";
inline constexpr std::string_view kClientSlotUnavailableText = "Catalog transport cache unavailable";
inline constexpr std::string_view kClientFailedText = "Catalog HTTPS client failed";
inline constexpr std::string_view kRequestFailedText = "Catalog request failed or timed out";
inline constexpr std::string_view kNotPinnedText = "Catalog response did not originate from its pinned endpoint";
inline constexpr std::string_view kHttpStatusPrefix = "Microsoft Catalog returned HTTP ";
inline constexpr std::string_view kFramingText = "Catalog returned unsupported body framing";
inline constexpr std::string_view kEncodingText = "Catalog returned unsupported content encoding";
inline constexpr std::string_view kNotHtmlText = "Catalog response was not HTML";
inline constexpr std::string_view kInvalidLengthText = "Invalid Catalog content length";
inline constexpr std::string_view kLengthOutsideLimitText = "Catalog HTML length is outside its limit";
inline constexpr std::string_view kLengthExceededText = "Catalog HTML exceeded its length limit";
inline constexpr std::string_view kIncompleteText = "Catalog HTML was not completely received";
inline constexpr std::string_view kEmptyOrTruncatedText = "Catalog HTML was empty or truncated";
inline constexpr std::string_view kNotUtf8Text = "Catalog HTML is not UTF-8";
inline constexpr std::string_view kTrailingGzipText = "Catalog gzip contains trailing data";

// Where the catalog site is reached. In the product: the real host, the
// system's resolver, each endpoint as resolved and the system's authorities.
struct CatalogSite {
  std::string host{kCatalogHost};
  downloads::HostLookup lookup = downloads::system_host_lookup;
  // The socket a connection to a resolved endpoint is really made to; empty
  // means the endpoint itself. All endpoints of a list must route to one port.
  std::function<downloads::Endpoint(const downloads::Endpoint&)> route{};
  std::filesystem::path ca_file{};
};

// A generic cell rate: `burst` requests may start at once, then one per interval.
struct PacerState {
  std::chrono::nanoseconds interval{};
  std::uint32_t burst = 0;
  // The theoretical arrival time; absent until the first request.
  std::optional<std::chrono::nanoseconds> arrival{};
};
using CatalogPacer = base::Guarded<PacerState>;

// The connections made for exactly one sorted address list.
struct PinnedClient {
  std::vector<downloads::Endpoint> addresses{};
  std::shared_ptr<platform::HttpsConnectionPool> pool{};
};
using CatalogClientSlot = base::Guarded<std::optional<PinnedClient>>;

// What a search passes with each of its page requests.
struct SearchContext {
  CatalogClientSlot& slot;
  // The caller's: once set, no page request of a search sharing it is sent.
  std::atomic<bool>& throttled;
};

struct CatalogRequest {
  std::string url{};
  // Present: a POST of the single form pair updateIDs = this value.
  std::optional<std::string> form{};
  // On the transport's monotonic clock.
  std::chrono::nanoseconds deadline{};
  const std::atomic<bool>& cancelled;
  SearchContext* search = nullptr;
};

// application/x-www-form-urlencoded, as browsers write a form value.
std::string form_urlencode(std::string_view text);

// The client library's one set-up for the process; once failed, it stays failed.
Result<void> catalog_network_runtime();

// The time left, unless the flag is set or no time is left.
Result<std::chrono::nanoseconds> check_search_cancelled(std::chrono::nanoseconds deadline,
                                                        const std::atomic<bool>& cancelled,
                                                        base::MonotonicClock& clock);

// Sleeps until `until` in slices of at most 25 milliseconds, checking the flag
// and the deadline before each slice and once more at the end.
Result<void> wait_until(std::chrono::nanoseconds until, std::chrono::nanoseconds deadline,
                        const std::atomic<bool>& cancelled, base::MonotonicClock& clock, base::Sleeper& sleeper);

// Reserves the next send time on the pacer and waits for it; a reservation whose
// holder fails later is not given back.
Result<void> wait_for_pacer(CatalogPacer& pacer, std::chrono::nanoseconds deadline, const std::atomic<bool>& cancelled,
                            base::MonotonicClock& clock, base::Sleeper& sleeper);

// A Content-Length value: decimal digits with an optional leading plus sign,
// within 64 bits.
Result<std::uint64_t> parse_content_length(std::string_view value);

// How the body of an accepted answer is framed.
struct CatalogBodyFraming {
  bool gzip = false;
  std::optional<std::uint64_t> declared_length{};
};

// The status, length, encoding and type of an answer's head, whoever sent it;
// a search's 429 is the site's throttling.
Result<CatalogBodyFraming> accept_catalog_head(const platform::HttpsResponseHead& head, bool search);

// The received body as text, within the size limits before and after gzip.
Result<std::string> decode_catalog_body(std::string_view bytes, std::optional<std::uint64_t> declared_length, bool gzip,
                                        std::chrono::nanoseconds deadline, const std::atomic<bool>& cancelled,
                                        base::MonotonicClock& clock);

// The catalog's pacers, address cache and shared connections: one per process
// in the product, one per case in tests.
class CatalogTransport {
 public:
  CatalogTransport(CatalogSite site, base::MonotonicClock& clock, base::Sleeper& sleeper);
  CatalogTransport(const CatalogTransport&) = delete;
  CatalogTransport& operator=(const CatalogTransport&) = delete;

  // The page, decoded.
  Result<std::string> catalog_request(const CatalogRequest& request);

  // Search requests wait for it on every attempt; busy answers slow it down.
  CatalogPacer& search_pacer() { return search_pacer_; }
  // The one-request-per-second pace of the careful search.
  CatalogPacer& slow_pacer() { return slow_pacer_; }
  base::MonotonicClock& clock() { return clock_; }
  base::Sleeper& sleeper() { return sleeper_; }
  const std::string& host() const { return site_.host; }

 private:
  struct CatalogAddressCache {
    std::chrono::nanoseconds resolved_at{};
    std::vector<downloads::Endpoint> addresses{};
  };

  Result<std::vector<downloads::Endpoint>> cached_or_resolved(std::chrono::nanoseconds deadline,
                                                              const std::atomic<bool>& cancelled);
  // Up to the answer's head, once more after a dropped connection or a time-out.
  Result<std::string> send_catalog_request(const CatalogRequest& request, bool search);
  Result<std::string> send_attempt(const CatalogRequest& request, bool search,
                                   std::chrono::nanoseconds attempt_deadline, bool& may_retry);
  Result<std::shared_ptr<platform::HttpsConnectionPool>> build_pinned_client(CatalogClientSlot& slot,
                                                                             std::size_t idle_connections,
                                                                             std::vector<downloads::Endpoint> addresses,
                                                                             std::chrono::nanoseconds deadline,
                                                                             const std::atomic<bool>& cancelled);
  downloads::Endpoint routed(const downloads::Endpoint& endpoint) const;

  CatalogSite site_;
  base::MonotonicClock& clock_;
  base::Sleeper& sleeper_;
  CatalogPacer search_pacer_;
  CatalogPacer slow_pacer_;
  CatalogClientSlot shared_slot_;
  base::Guarded<std::monostate> resolution_gate_;
  base::Guarded<std::optional<CatalogAddressCache>> address_cache_;
};

}  // namespace quillet::catalog_web
