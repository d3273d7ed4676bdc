/*
 * Declares the data of the snapshot and the steps that build it. NetworkReadings supplies raw
 * rows, read_network_adapters condenses them into an AdapterSnapshot, and summarize_default_routes
 * compares two sets of matches around one route table. collect_network_diagnostics runs the steps
 * in order and finishes with derive_adapter_findings. The adapter and diagnostics records have
 * JSON tables, while RouteMatch serves only the join between routes and adapters.
 */
#pragma once

// The read-only network snapshot: the IP adapters with their address, gateway
// and DNS counts, the default routes matched to adapters that stayed up, and
// findings that say what the configuration does and does not show. Nothing
// here sends traffic, so reachability and name resolution stay untested.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "json/record_fwd.h"
#include "model/operations/diagnostics_answers.h"
#include "platform/network_adapters.h"

namespace quillet::windows_services {

using model::DiagnosticFinding;
using model::NetworkRouting;
using model::NetworkRoutingStatus;

// Carries counts and flags, not the addresses themselves; the LUID and interface indexes go to
// RouteMatch instead.
struct NetworkAdapter {
  std::string name{};
  // "ethernet", "wifi", "loopback", "tunnel" or "other".
  std::string kind{};
  // "up", "down", "testing", "unknown", "dormant", "notPresent" or "lowerLayerDown".
  std::string link_state{};
  // Preferred or deprecated addresses with a nonzero valid lifetime, without link-local, loopback,
  // multicast, broadcast and all-zero ones.
  std::uint32_t ipv4_address_count = 0;
  std::uint32_t ipv6_address_count = 0;
  // Set when at least one usable-state address is link-local; such an address is not in the counts
  // above.
  bool ipv4_link_local = false;
  bool ipv6_link_local = false;
  std::uint32_t tentative_or_duplicate_address_count = 0;
  // IPv4 and IPv6 gateways together, leaving out all-zero, multicast and IPv4 broadcast entries.
  std::uint32_t gateway_count = 0;
  std::uint32_t dns_server_count = 0;
  std::vector<DiagnosticFinding> findings{};

  friend bool operator==(const NetworkAdapter&, const NetworkAdapter&) = default;
  static const json::RecordTable<NetworkAdapter> json_table;
};

struct NetworkDiagnostics {
  std::uint64_t checked_at = 0;
  std::string summary{};
  // collect_network_diagnostics leaves this and dns_resolution at "notTested", since it sends no
  // traffic.
  std::string internet_reachability{"notTested"};
  std::string dns_resolution{"notTested"};
  // Can be Unavailable while the adapters are filled in, so check its status before reading its
  // counts.
  NetworkRouting routing{};
  std::vector<NetworkAdapter> adapters{};

  friend bool operator==(const NetworkDiagnostics&, const NetworkDiagnostics&) = default;
  static const json::RecordTable<NetworkDiagnostics> json_table;
};

// Limits of one adapter snapshot.
inline constexpr std::size_t kMaxAdapters = 256;
// This and the next two limits apply to each adapter; going over one fails the whole adapter
// reading.
inline constexpr std::size_t kMaxUnicastAddresses = 256;
inline constexpr std::size_t kMaxGateways = 64;
inline constexpr std::size_t kMaxDnsServers = 64;
// Counted in UTF-16 units, so a character outside the Basic Multilingual Plane uses two.
inline constexpr std::size_t kMaxAdapterNameUnits = 512;
// More rows than this make only the routing unavailable; the adapters are still reported.
inline constexpr std::size_t kMaxRouteRows = 4'096;

inline constexpr std::string_view kAdapterListLimitText = "Adapter list exceeds its limit or contains a cycle.";
inline constexpr std::string_view kAdapterNameLimitText = "Adapter name exceeds the supported limit.";
inline constexpr std::string_view kAdapterNameInvalidText = "Adapter name is not valid UTF-16.";
inline constexpr std::string_view kUnnamedAdapter = "Unnamed adapter";

inline constexpr std::string_view kAdaptersSummary =
    "Read-only adapter and routing configuration from Windows. Internet access and DNS resolution were not tested.";
inline constexpr std::string_view kNoAdaptersSummary =
    "Windows reported no IP adapters for this snapshot. This does not establish that network hardware is absent.";

// The claim about both snapshots holds because summarize_default_routes refuses readings whose
// operational_status differs.
inline constexpr std::string_view kRoutesObservedText =
    "Counts cover distinct non-loopback default routes with a nonzero reported lifetime. Matched adapters were "
    "reported Up in both surrounding snapshots. A route is configuration evidence, not a connectivity test or driver "
    "diagnosis; VPN-specific and local-only routes can work without a default route.";
inline constexpr std::string_view kRoutesUnreadableText =
    "Routing information could not be read. Adapter configuration remains separate; no traffic test or network "
    "change was performed.";
inline constexpr std::string_view kRoutesFormatText =
    "Windows returned routing metadata outside the supported format. Route counts are unknown; no network change was "
    "performed.";
inline constexpr std::string_view kRoutesLimitText =
    "Routing information exceeded the supported snapshot limit. Route counts are unknown; no network change was "
    "performed.";
inline constexpr std::string_view kRoutesConsistencyText =
    "Routing and adapter identities or states could not be matched consistently. Recheck after the network "
    "configuration settles; no network change was performed.";

// What the routing summary needs of an adapter.
struct RouteMatch {
  // Joins a route row to its adapter and must be unique within one reading.
  std::uint64_t luid = 0;
  // Must be nonzero and unique among the adapters with IPv4 enabled, and is not checked when IPv4
  // is off. ipv6_index follows the same rule for IPv6.
  std::uint32_t ipv4_index = 0;
  std::uint32_t ipv6_index = 0;
  std::uint32_t operational_status = 0;
  bool ipv4_enabled = false;
  bool ipv6_enabled = false;
  bool loopback = false;

  // Decides whether the adapters changed while the routes were read. Any field added to this
  // struct joins that comparison, so a value that varies on its own would keep the routing
  // unavailable.
  friend bool operator==(const RouteMatch&, const RouteMatch&) = default;
};

struct AdapterSnapshot {
  // Without findings.
  std::vector<NetworkAdapter> adapters{};
  // One per adapter, in the same order.
  std::vector<RouteMatch> matches{};
};

// Where the readings come from: the system, or a test's tables.
class NetworkReadings {
 public:
  virtual ~NetworkReadings() = default;
  // Called twice in a full collection, with read_routes between the calls, so a test's
  // implementation can return a different second answer to imitate a change.
  virtual Result<std::vector<platform::AdapterReading>> read_adapters() = 0;
  virtual Result<std::vector<platform::RouteRow>> read_routes() = 0;
};

class SystemNetworkReadings final : public NetworkReadings {
 public:
  Result<std::vector<platform::AdapterReading>> read_adapters() override;
  Result<std::vector<platform::RouteRow>> read_routes() override;
};

Result<AdapterSnapshot> read_network_adapters(NetworkReadings& readings);

// An empty second stands for a repeat reading that failed and gives an Unavailable result.
NetworkRouting summarize_default_routes(const std::vector<RouteMatch>& first,
                                        const std::vector<platform::RouteRow>& routes,
                                        const std::optional<std::vector<RouteMatch>>& second);

// Replaces the adapter's findings and expects its kind, link state and counts to be final.
void derive_adapter_findings(NetworkAdapter& adapter);

// Returns an error only when the first adapter reading fails; later trouble is reported inside the
// routing part.
Result<NetworkDiagnostics> collect_network_diagnostics(NetworkReadings& readings, base::WallClock& clock);
// This machine's adapters and routes.
Result<NetworkDiagnostics> collect_network_diagnostics();

}  // namespace quillet::windows_services
