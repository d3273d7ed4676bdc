#pragma once

// The host name of a catalog endpoint turned into the addresses a pinned client
// may connect to. The system's resolver cannot be interrupted, so the lookup
// runs on a short-lived thread of its own while the caller waits under a hard
// time bound, and only one lookup runs in the whole process at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "downloads/network_policy.h"
#include "platform/network.h"

namespace quillet::downloads {

inline constexpr std::size_t kMaxEndpointAddresses = 32;
// The lookup keeps one answer more than the policy accepts, so that a longer
// answer is refused rather than cut.
inline constexpr std::size_t kKeptLookupAnswers = kMaxEndpointAddresses + 1;
inline constexpr std::uint16_t kEndpointPort = 443;
inline constexpr std::chrono::seconds kResolutionTimeBound{5};
inline constexpr std::chrono::milliseconds kResolutionPollInterval{50};
inline constexpr std::string_view kLookupThreadName = "catalog-dns";

inline constexpr std::string_view kResolutionCancelledText = "Catalog refresh cancelled.";
inline constexpr std::string_view kResolutionTimedOutText = "Catalog refresh exceeded its time limit.";
inline constexpr std::string_view kResolutionBusyText =
    "A previous catalog name resolution is still finishing. Try again later.";
inline constexpr std::string_view kResolutionNotStartedText = "Catalog name resolution could not start.";
inline constexpr std::string_view kResolutionIncompleteText = "Catalog name resolution did not complete.";
inline constexpr std::string_view kEndpointPolicyText =
    "The catalog endpoint resolved outside the permitted public network or address limit.";
inline constexpr std::string_view kEndpointUnresolvedText = "The catalog endpoint could not be resolved.";

struct Endpoint {
  platform::IpAddress address{};
  std::uint16_t port = kEndpointPort;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The system's resolver for the host and port 443; any failure is a failure,
// its own words dropped.
using HostLookup = std::function<Result<std::vector<Endpoint>>(const std::string& host)>;
Result<std::vector<Endpoint>> system_host_lookup(const std::string& host);

// Whether an outbound connection may reach the address. The product's rule is
// `is_public_address`; only a test passes another.
using AddressRule = std::function<bool(const platform::IpAddress&)>;

// True from the moment a resolution is admitted until its lookup thread has
// finished, even when its caller gave up long before.
const std::atomic<bool>& catalog_resolution_in_flight();

// 1 to 32 addresses, each on port 443 and allowed by the rule.
Result<void> check_catalog_endpoint_addresses(const std::vector<Endpoint>& endpoints,
                                              const AddressRule& may_contact = is_public_address);

// The time left before the deadline (a point of `clock`), unless the caller
// cancelled or no time is left.
Result<std::chrono::nanoseconds> check_catalog_resolution_deadline(std::chrono::nanoseconds deadline,
                                                                   const std::atomic<bool>& cancelled,
                                                                   base::MonotonicClock& clock);

// Blocks for at most five seconds and never past the deadline; the lookup
// thread is left to finish by itself when the wait ends first, with its own
// copies of the lookup and the rule. Its one busy failure (kResolutionBusyText)
// says that an earlier lookup is still finishing, so a caller may ask again.
Result<std::vector<Endpoint>> resolve_catalog_endpoint(const std::string& host, std::chrono::nanoseconds deadline,
                                                       const std::atomic<bool>& cancelled, base::MonotonicClock& clock,
                                                       const HostLookup& lookup = system_host_lookup,
                                                       const AddressRule& may_contact = is_public_address);

// The same resolution through the policy's resolver, each address judged by the
// policy. The lookup thread calls the policy, so it must outlive the thread:
// the product's is a static object.
Result<std::vector<Endpoint>> resolve_endpoint_by_policy(const std::string& host, std::chrono::nanoseconds deadline,
                                                         const std::atomic<bool>& cancelled,
                                                         base::MonotonicClock& clock, const NetworkPolicy& network);

}  // namespace quillet::downloads
