/*
 * Fetches one page of the catalog site and returns it as decoded text. The address is checked
 * first, then up to two attempts are made: each waits for the search pace if it is a search, gets
 * the host's addresses, picks the connection pool made for them, runs the exchange and hands the
 * body to the decoder. PageReceiver is called back during the exchange and keeps the reason when
 * it stops one. The pacers, resolution gate, address cache and connection slots are shared between
 * requests, each behind its own lock. Deadlines are points on the transport's monotonic clock.
 */
#include "catalog_web/catalog_transport.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace quillet::catalog_web {
namespace {

using std::chrono::nanoseconds;

constexpr std::uint16_t kHttpsPort = 443;
constexpr std::array<std::string_view, 3> kPagePaths = {kSearchPath, kDownloadDialogPath, kDetailPath};

Error error(ErrorKind kind, std::string_view text) { return Error{std::string(text), kind, 0}; }

// The path of an address the transport may reach: https on port 443 of the
// catalog host, no user, no fragment, one of the three page paths.
Result<std::string_view> endpoint_path(std::string_view url, std::string_view host) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme) || url.find('#') != std::string_view::npos) return fail(kUnsupportedEndpointText);
  const std::string_view rest = url.substr(scheme.size());
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return fail(kUnsupportedEndpointText);
  const std::size_t colon = authority.find(':');
  if (authority.substr(0, colon) != host) return fail(kUnsupportedEndpointText);
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (const char c : port) {
      // Testing the value before it grows keeps a long digit string from overflowing it: 4430 is
      // built and refused after the loop, 44300 is refused at its last digit because 4430 is
      // already over 443. Leading zeros pass, so 0443 counts as 443.
      if (c < '0' || c > '9' || value > kHttpsPort) return fail(kUnsupportedEndpointText);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // An empty port is the scheme's own.
    if (!port.empty() && value != kHttpsPort) return fail(kUnsupportedEndpointText);
  }
  // A bare host has no path to match, and substr with npos would throw.
  if (authority_end == std::string_view::npos) return fail(kUnsupportedEndpointText);
  const std::string_view after = rest.substr(authority_end);
  const std::string_view path = after.substr(0, after.find('?'));
  if (std::find(kPagePaths.begin(), kPagePaths.end(), path) == kPagePaths.end()) {
    return fail(kUnsupportedEndpointText);
  }
  return path;
}

bool endpoint_less(const downloads::Endpoint& left, const downloads::Endpoint& right) {
  return std::tie(left.address.family, left.address.bytes, left.port) <
         std::tie(right.address.family, right.address.bytes, right.port);
}

// Checks the answer's head against the request, then gathers its body within
// the limits. Each refusal ends the exchange and is kept.
class PageReceiver final : public platform::HttpsReceiver {
 public:
  PageReceiver(const std::string& url, const std::vector<downloads::Endpoint>& sent_to, bool search,
               nanoseconds attempt_deadline, nanoseconds deadline, const std::atomic<bool>& cancelled,
               base::MonotonicClock& clock)
      : url_(url),
        sent_to_(sent_to),
        search_(search),
        attempt_deadline_(attempt_deadline),
        deadline_(deadline),
        cancelled_(cancelled),
        clock_(clock) {}

  bool on_head(const platform::HttpsResponseHead& head) override {
    // The head is tested against the attempt's deadline before head_seen_ is set, so one that
    // arrives too late still counts as a time-out before the head and may be retried.
    if (!check(attempt_deadline_)) return false;
    head_seen_ = true;
    if (!check(deadline_)) return false;
    if (auto accepted = accept(head); !accepted) return refuse(accepted.error());
    return true;
  }

  bool on_body(std::span<const std::byte> piece) override {
    // The cap is the smaller of the fixed limit and the declared length. With 100 bytes declared,
    // pieces of 60 and 50 are refused at the second, before it is stored. A body that stays short
    // is not noticed here.
    const std::uint64_t limit = std::min<std::uint64_t>(kMaxCatalogHtmlBytes, declared_.value_or(kMaxCatalogHtmlBytes));
    if (body_.size() + piece.size() > limit) return refuse(error(ErrorKind::invalid, kLengthExceededText));
    body_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  }

  // Before the head the short attempt deadline applies, afterwards the caller's, so a slow page is
  // not cut off at the attempt's limit.
  bool keep_going() override { return check(head_seen_ ? deadline_ : attempt_deadline_); }

  const std::optional<Error>& failure() const { return failure_; }
  bool head_seen() const { return head_seen_; }
  const std::string& body() const { return body_; }
  std::optional<std::uint64_t> declared_length() const { return declared_; }
  bool gzip() const { return gzip_; }

 private:
  bool check(nanoseconds deadline) {
    auto left = check_search_cancelled(deadline, cancelled_, clock_);
    return left ? true : refuse(left.error());
  }

  bool refuse(Error failure) {
    failure_ = std::move(failure);
    return false;
  }

  // The sender is checked before the framing, so headers from an unexpected endpoint or for
  // another url are not interpreted. A head with no remote endpoint is refused as well.
  Result<void> accept(const platform::HttpsResponseHead& head) {
    const bool from_pinned =
        head.remote && std::find(sent_to_.begin(), sent_to_.end(),
                                 downloads::Endpoint{head.remote->address, head.remote->port}) != sent_to_.end();
    if (head.url != url_ || !from_pinned) return fail(kNotPinnedText);
    auto framing = accept_catalog_head(head, search_);
    if (!framing) return fail(framing.error());
    gzip_ = framing->gzip;
    declared_ = framing->declared_length;
    return {};
  }

  const std::string& url_;
  const std::vector<downloads::Endpoint>& sent_to_;
  bool search_;
  nanoseconds attempt_deadline_;
  nanoseconds deadline_;
  const std::atomic<bool>& cancelled_;
  base::MonotonicClock& clock_;
  bool head_seen_ = false;
  bool gzip_ = false;
  std::optional<std::uint64_t> declared_{};
  std::optional<Error> failure_{};
  std::string body_{};
};

// Whoever holds the gate may look into the address cache and resolve.
Result<base::Guarded<std::monostate>::Guard> take_gate(base::Guarded<std::monostate>& gate, nanoseconds deadline,
                                                       const std::atomic<bool>& cancelled, base::MonotonicClock& clock,
                                                       base::Sleeper& sleeper) {
  // Polls rather than blocks, so that a caller waiting behind another's lookup still notices its
  // own deadline and cancel flag.
  for (;;) {
    if (auto held = gate.try_lock()) return std::move(*held);
    if (gate.is_broken()) return fail(ErrorKind::unavailable, kGateUnavailableText);
    auto left = check_search_cancelled(deadline, cancelled, clock);
    if (!left) return fail(left.error());
    sleeper.sleep_for(std::min<nanoseconds>(*left, kResolutionRetrySlice));
  }
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Spelled-out ranges keep the test independent of the locale. Every other byte but the space
    // becomes a percent sign and two upper-case digits: "a b/é" in UTF-8 gives a+b%2F%C3%A9.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0x0f];
    }
  }
  return out;
}

Result<void> catalog_network_runtime() {
  if (!platform::https_client_available()) return fail(ErrorKind::unavailable, kRuntimeUnavailableText);
  return {};
}

Result<void> wait_until(nanoseconds until, nanoseconds deadline, const std::atomic<bool>& cancelled,
                        base::MonotonicClock& clock, base::Sleeper& sleeper) {
  // The check after the last slice is the loop's own last pass.
  for (;;) {
    auto left = check_search_cancelled(deadline, cancelled, clock);
    if (!left) return fail(left.error());
    const nanoseconds to_go = until - clock.now();
    if (to_go <= nanoseconds::zero()) return {};
    // The shortest of the three: with 60 milliseconds to go and time enough before the deadline,
    // the sleeps are 25, 25 and 10.
    sleeper.sleep_for(std::min({to_go, *left, nanoseconds(kWaitSlice)}));
  }
}

Result<void> wait_for_pacer(CatalogPacer& pacer, nanoseconds deadline, const std::atomic<bool>& cancelled,
                            base::MonotonicClock& clock, base::Sleeper& sleeper) {
  // The slot is taken under the lock but waited for outside it, so other requests can queue up
  // behind this one meanwhile.
  nanoseconds send_at{};
  {
    auto state = pacer.lock();
    if (!state) return fail(ErrorKind::unavailable, kPacingUnavailableText);
    const nanoseconds now = clock.now();
    const nanoseconds base = std::max(now, (*state)->arrival.value_or(now));
    // How far the arrival time may run ahead of the clock before a request must wait. At 100
    // milliseconds and a burst of 20 this is 1.9 seconds: the first twenty requests go at once,
    // the twenty-first finds an arrival time 2 seconds ahead and waits 100 milliseconds. A burst
    // of 1 gives zero, which is strict spacing.
    const nanoseconds allowance = (*state)->burst > 1 ? (*state)->interval * ((*state)->burst - 1) : nanoseconds{};
    send_at = base < allowance ? now : std::max(now, base - allowance);
    // Refused before the arrival time is moved, so a request that could not be sent in time takes
    // no slot from the others.
    if (send_at >= deadline) return fail(ErrorKind::timed_out, kTimedOutText);
    (*state)->arrival = base + (*state)->interval;
  }
  return wait_until(send_at, deadline, cancelled, clock, sleeper);
}

CatalogTransport::CatalogTransport(CatalogSite site, base::MonotonicClock& clock, base::Sleeper& sleeper)
    : site_(std::move(site)),
      clock_(clock),
      sleeper_(sleeper),
      search_pacer_(PacerState{kSearchPacerInterval, kSearchPacerBurst, std::nullopt}),
      slow_pacer_(PacerState{kSlowPacerInterval, kSlowPacerBurst, std::nullopt}) {}

downloads::Endpoint CatalogTransport::routed(const downloads::Endpoint& endpoint) const {
  return site_.route ? site_.route(endpoint) : endpoint;
}

Result<std::string> CatalogTransport::catalog_request(const CatalogRequest& request) {
  auto path = endpoint_path(request.url, site_.host);
  if (!path) return fail(path.error());
  return send_catalog_request(request, *path == kSearchPath);
}

Result<std::string> CatalogTransport::send_catalog_request(const CatalogRequest& request, bool search) {
  const nanoseconds request_deadline = std::min(request.deadline, clock_.now() + nanoseconds(kRequestTimeBound));
  if (auto left = check_search_cancelled(request_deadline, request.cancelled, clock_); !left) return fail(left.error());
  for (int attempt_number = 1;; ++attempt_number) {
    // Each attempt gets at most 20 seconds up to the answer's head, and no more than the request
    // has left: with 30 seconds in all, a second attempt after a full first one gets 10.
    const nanoseconds attempt_deadline = std::min(request_deadline, clock_.now() + nanoseconds(kAttemptTimeBound));
    // Cleared for each attempt; send_attempt raises it only where a failure came before the head,
    // so errors in pacing, resolving or pool set-up are returned at once.
    bool may_retry = false;
    auto page = send_attempt(request, search, attempt_deadline, may_retry);
    if (page || !may_retry || attempt_number == kMaxRequestAttempts) return page;
    if (auto left = check_search_cancelled(request_deadline, request.cancelled, clock_); !left) {
      return fail(left.error());
    }
  }
}

Result<std::string> CatalogTransport::send_attempt(const CatalogRequest& request, bool search,
                                                   nanoseconds attempt_deadline, bool& may_retry) {
  if (search) {
    if (auto paced = wait_for_pacer(search_pacer_, attempt_deadline, request.cancelled, clock_, sleeper_); !paced) {
      return fail(paced.error());
    }
  }
  auto addresses = cached_or_resolved(attempt_deadline, request.cancelled);
  if (!addresses) return fail(addresses.error());
  CatalogClientSlot& slot = request.search != nullptr ? request.search->slot : shared_slot_;
  const std::size_t idle = request.search != nullptr ? kSearchIdleConnections : kSharedIdleConnections;
  auto pool = build_pinned_client(slot, idle, *addresses, attempt_deadline, request.cancelled);
  if (!pool) return fail(pool.error());

  std::vector<downloads::Endpoint> sent_to;
  platform::HttpsRequest exchange{.url = request.url, .host = site_.host, .ca_file = site_.ca_file};
  for (const downloads::Endpoint& endpoint : *addresses) {
    // The receiver compares the sender with these routed targets, so the exchange and the check
    // must be fed the same list.
    const downloads::Endpoint target = routed(endpoint);
    sent_to.push_back(target);
    exchange.pinned_addresses.push_back(target.address);
    exchange.connect_port = target.port;
  }
  if (request.form) {
    exchange.post_body = "updateIDs=" + form_urlencode(*request.form);
    exchange.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  exchange.headers.emplace_back("Accept", "text/html");
  exchange.headers.emplace_back("Accept-Encoding", "gzip");
  exchange.headers.emplace_back("Cache-Control", "no-cache");
  exchange.connect_timeout = kConnectTimeout;
  // Rounded up: a client limit that ends before the deadline would report a
  // stalled answer as incomplete rather than as the time-out it is.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(request.deadline - clock_.now());
  // The deadline may have passed since the last check, leaving zero or less; the lower bound keeps
  // the limit positive.
  exchange.total_timeout = std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(1), kRequestTimeBound);
  exchange.pool = std::move(*pool);

  // Read just before sending, since the flag may have been set while this request waited for its
  // pace, addresses or pool. The slot taken on the pacer stays spent.
  if (request.search != nullptr && request.search->throttled.load())
    return fail(ErrorKind::throttled, catalog_readers::kCatalogThrottledText);

  if (auto runtime = catalog_network_runtime(); !runtime) return fail(runtime.error());
  PageReceiver receiver(request.url, sent_to, search, attempt_deadline, request.deadline, request.cancelled, clock_);
  const auto outcome = platform::https_exchange(exchange, receiver);
  if (receiver.failure()) {
    // Only running out of time before the head allows another attempt; a refused head or a
    // cancelled search is final.
    may_retry = !receiver.head_seen() && receiver.failure()->kind == ErrorKind::timed_out && !request.cancelled.load();
    return fail(*receiver.failure());
  }
  if (!outcome) {
    // The client's own time limit is the deadline's backstop: a deadline that
    // has passed is the reason, whatever the client says.
    if (auto left = check_search_cancelled(receiver.head_seen() ? request.deadline : attempt_deadline,
                                           request.cancelled, clock_);
        !left) {
      may_retry = !receiver.head_seen() && left.error().kind == ErrorKind::timed_out;
      return fail(left.error());
    }
    // The client's limit is the deadline on the client's own clock, which may run a little ahead
    // of ours: its time-out is the deadline's, not a body cut short.
    if (receiver.head_seen() && outcome.error().kind == ErrorKind::timed_out) {
      return fail(ErrorKind::timed_out, kTimedOutText);
    }
    if (receiver.head_seen()) return fail(ErrorKind::io, kIncompleteText);
    // No head has come, so a time-out or an unavailable site allows a second attempt. Any other
    // kind is final and reaches the caller as unavailable.
    may_retry = outcome.error().kind == ErrorKind::timed_out || outcome.error().kind == ErrorKind::unavailable;
    return fail(outcome.error().kind == ErrorKind::timed_out ? ErrorKind::timed_out : ErrorKind::unavailable,
                kRequestFailedText);
  }
  if (*outcome != platform::HttpsOutcome::completed) return fail(ErrorKind::io, kIncompleteText);
  return decode_catalog_body(receiver.body(), receiver.declared_length(), receiver.gzip(), request.deadline,
                             request.cancelled, clock_);
}

Result<std::vector<downloads::Endpoint>> CatalogTransport::cached_or_resolved(nanoseconds deadline,
                                                                              const std::atomic<bool>& cancelled) {
  // Held until this method returns, through the lookup as well. Callers arriving meanwhile queue
  // at the gate and then find the fresh addresses in the cache, so one successful lookup can serve
  // them all.
  auto gate = take_gate(resolution_gate_, deadline, cancelled, clock_, sleeper_);
  if (!gate) return fail(gate.error());
  if (auto left = check_search_cancelled(deadline, cancelled, clock_); !left) return fail(left.error());

  auto cache = address_cache_.lock();
  if (!cache) return fail(ErrorKind::unavailable, kAddressCacheUnavailableText);
  if (const std::optional<CatalogAddressCache>& cached = **cache; cached) {
    const nanoseconds now = clock_.now();
    // Addresses stored at 100 seconds are used until just before 130. A time earlier than the
    // stored one counts as fresh, which avoids a negative age.
    if (now < cached->resolved_at || now - cached->resolved_at < kAddressCacheLifetime) return cached->addresses;
  }
  for (;;) {
    if (auto left = check_search_cancelled(deadline, cancelled, clock_); !left) return fail(left.error());
    auto resolved = downloads::resolve_catalog_endpoint(site_.host, deadline, cancelled, clock_, site_.lookup);
    if (resolved) {
      **cache = CatalogAddressCache{clock_.now(), *resolved};
      return resolved;
    }
    // Busy only while an earlier lookup is still finishing: wait for it, then ask again.
    if (resolved.error().kind != ErrorKind::busy) return fail(resolved.error());
    auto left = check_search_cancelled(deadline, cancelled, clock_);
    if (!left) return fail(left.error());
    sleeper_.sleep_for(std::min<nanoseconds>(*left, kResolutionRetrySlice));
  }
}

Result<std::shared_ptr<platform::HttpsConnectionPool>> CatalogTransport::build_pinned_client(
    CatalogClientSlot& slot, std::size_t idle_connections, std::vector<downloads::Endpoint> addresses,
    nanoseconds deadline, const std::atomic<bool>& cancelled) {
  if (auto left = check_search_cancelled(deadline, cancelled, clock_); !left) return fail(left.error());
  // Works on the method's own copy, so the caller's list keeps its order. Sorting and removing
  // repeats make B, A, A equal to A, B, so an answer in another order keeps its connections.
  std::sort(addresses.begin(), addresses.end(), endpoint_less);
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  std::shared_ptr<platform::HttpsConnectionPool> shared;
  {
    auto held = slot.lock();
    if (!held) return fail(ErrorKind::unavailable, kClientSlotUnavailableText);
    if (auto left = check_search_cancelled(deadline, cancelled, clock_); !left) return fail(left.error());
    std::optional<PinnedClient>& client = **held;
    // A pool may hold open connections to its old addresses, so a changed list gets a new pool and
    // does not reuse any of them.
    if (!client || client->addresses != addresses) {
      auto pool = platform::make_https_connection_pool(idle_connections, kIdleConnectionTimeout);
      if (!pool) return fail(ErrorKind::unavailable, kClientFailedText);
      client = PinnedClient{std::move(addresses), std::move(*pool)};
    }
    // A shared copy keeps the pool alive for this exchange even if another request replaces the
    // slot's client meanwhile.
    shared = client->pool;
  }
  if (auto left = check_search_cancelled(deadline, cancelled, clock_); !left) return fail(left.error());
  return shared;
}

}  // namespace quillet::catalog_web
