/*
 * Builds the network snapshot from three readings taken in a fixed order: adapters, routes,
 * adapters again. Each adapter reading is reduced to counts and flags for display plus a
 * RouteMatch for joining routes by LUID. The default routes are counted only when both adapter
 * readings agree; otherwise the routing part is marked unavailable with a reason and the adapters
 * are still returned. Findings are worded last, from the finished adapter list, so they depend on
 * the counts and texts set earlier.
 */
#include "windows_services/network_diagnostics.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "base/utf8.h"
#include "base/white_space.h"
#include "json/record.h"

namespace quillet::windows_services {

const json::RecordTable<NetworkAdapter> NetworkAdapter::json_table{
    "NetworkAdapter",
    json::Strict,
    json::field("name", &NetworkAdapter::name),
    json::field("kind", &NetworkAdapter::kind),
    json::field("linkState", &NetworkAdapter::link_state),
    json::field("ipv4AddressCount", &NetworkAdapter::ipv4_address_count),
    json::field("ipv6AddressCount", &NetworkAdapter::ipv6_address_count),
    json::field("ipv4LinkLocal", &NetworkAdapter::ipv4_link_local),
    json::field("ipv6LinkLocal", &NetworkAdapter::ipv6_link_local),
    json::field("tentativeOrDuplicateAddressCount", &NetworkAdapter::tentative_or_duplicate_address_count),
    json::field("gatewayCount", &NetworkAdapter::gateway_count),
    json::field("dnsServerCount", &NetworkAdapter::dns_server_count),
    json::field("findings", &NetworkAdapter::findings)};

const json::RecordTable<NetworkDiagnostics> NetworkDiagnostics::json_table{
    "NetworkDiagnostics",
    json::Strict,
    json::field("checkedAt", &NetworkDiagnostics::checked_at),
    json::field("summary", &NetworkDiagnostics::summary),
    json::field("internetReachability", &NetworkDiagnostics::internet_reachability),
    json::field("dnsResolution", &NetworkDiagnostics::dns_resolution),
    json::field("routing", &NetworkDiagnostics::routing),
    json::field("adapters", &NetworkDiagnostics::adapters)};

namespace {

using platform::AddressState;
using platform::IpAddress;

// The same value that link_state_text words as "up"; summarize_default_routes counts an adapter as
// matched only in this state.
constexpr std::uint32_t kStatusUp = 1;
constexpr std::uint32_t kTypeLoopback = 24;
constexpr std::uint32_t kMaxIpv4PrefixLength = 32;
constexpr std::uint32_t kMaxIpv6PrefixLength = 128;

// derive_adapter_findings compares against the words "loopback" and "tunnel", so a change of
// either text must be made there too.
std::string_view kind_text(std::uint32_t interface_type) {
  switch (interface_type) {
    case 6: return "ethernet";
    case 71: return "wifi";
    case kTypeLoopback: return "loopback";
    case 131: return "tunnel";
    default: return "other";
  }
}

// A status without a case of its own, such as 4, reads as "unknown". The word "up" is also what
// derive_adapter_findings tests for.
std::string_view link_state_text(std::uint32_t status) {
  switch (status) {
    case 1: return "up";
    case 2: return "down";
    case 3: return "testing";
    case 5: return "dormant";
    case 6: return "notPresent";
    case 7: return "lowerLayerDown";
    default: return "unknown";
  }
}

// IPv4 uses only the first 4 of the 16 bytes, so whatever the other 12 hold does not affect the
// answer.
bool is_zero(const IpAddress& address) {
  const std::size_t size = address.family == IpAddress::Family::v4 ? 4 : 16;
  return std::all_of(address.bytes.begin(), address.bytes.begin() + static_cast<std::ptrdiff_t>(size),
                     [](std::uint8_t byte) { return byte == 0; });
}

// Looks at the first four bytes whatever the family is, so callers must have established IPv4
// first; an IPv6 address starting ff:ff:ff:ff would match as well.
bool is_ipv4_broadcast(const IpAddress& address) {
  return std::all_of(address.bytes.begin(), address.bytes.begin() + 4, [](std::uint8_t byte) { return byte == 0xFF; });
}

// The mask keeps the high four bits: 224 (0xE0) to 239 (0xEF) match, while 240 (0xF0) does not.
bool is_ipv4_multicast(const IpAddress& address) { return (address.bytes[0] & 0xF0) == 0xE0; }
bool is_ipv6_multicast(const IpAddress& address) { return address.bytes[0] == 0xFF; }

// Matches ::1 alone: fifteen zero bytes followed by a 1.
bool is_ipv6_loopback(const IpAddress& address) {
  return std::all_of(address.bytes.begin(), address.bytes.begin() + 15, [](std::uint8_t byte) { return byte == 0; }) &&
         address.bytes[15] == 1;
}

// Gateways and DNS servers that could carry traffic at all.
bool is_usable_peer(const IpAddress& address) {
  if (address.family == IpAddress::Family::v4) {
    return !is_zero(address) && !is_ipv4_broadcast(address) && !is_ipv4_multicast(address);
  }
  return !is_zero(address) && !is_ipv6_multicast(address);
}

void count_unicast(NetworkAdapter& adapter, const platform::UnicastAddress& unicast) {
  // Counted before the lifetime and address tests below, so a tentative address is reported even
  // when its valid lifetime is zero.
  if (unicast.state == AddressState::tentative || unicast.state == AddressState::duplicate) {
    ++adapter.tentative_or_duplicate_address_count;
  }
  // A deprecated address is still valid for existing traffic, so it counts like a preferred one. A
  // state outside these two ends the method here, which keeps tentative and duplicate addresses
  // out of the address counts.
  const bool usable_state = unicast.state == AddressState::deprecated || unicast.state == AddressState::preferred;
  if (!usable_state || unicast.valid_lifetime == 0) return;
  const IpAddress& address = unicast.address;
  if (address.family == IpAddress::Family::v4) {
    if (is_zero(address) || is_ipv4_broadcast(address) || address.bytes[0] == 127 || is_ipv4_multicast(address)) {
      return;
    }
    if (address.bytes[0] == 169 && address.bytes[1] == 254) {
      adapter.ipv4_link_local = true;
    } else {
      ++adapter.ipv4_address_count;
    }
    return;
  }
  if (is_zero(address) || is_ipv6_loopback(address) || is_ipv6_multicast(address)) return;
  // Matches fe80::/10: the first byte is 0xFE and the top two bits of the second are 10, so fe80
  // to febf are link-local, while fec0 goes on to be counted.
  if (address.bytes[0] == 0xFE && (address.bytes[1] & 0xC0) == 0x80) {
    adapter.ipv6_link_local = true;
  } else {
    ++adapter.ipv6_address_count;
  }
}

// Control characters removed; a name with nothing else left is unnamed.
Result<std::string> clean_adapter_name(std::string_view name) {
  // Must come before the loop, which trusts each lead byte for the character's length and reads
  // the following byte without a bounds check.
  if (!base::is_valid_utf8(name)) return fail(std::string(kAdapterNameInvalidText));
  // Measured on the name as received, so control characters that are removed later still count
  // toward the limit. A name of exactly 512 units passes.
  if (base::count_utf16_units(name) > kMaxAdapterNameUnits) return fail(std::string(kAdapterNameLimitText));
  std::string cleaned;
  for (std::size_t at = 0; at < name.size();) {
    const auto lead = static_cast<unsigned char>(name[at]);
    // The lead byte gives the length in bytes. For "é", stored as C3 A9, the lead 0xC3 is below
    // 0xE0, so two bytes are taken together and kept or dropped as one.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character = name.substr(at, length);
    at += length;
    // U+0080 to U+009F are stored as C2 80 to C2 9F. C2 A0, the no-break space, is above that
    // range and stays. A lead of 0xC2 means two bytes were taken, so character[1] exists.
    const bool c1_control = lead == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F;
    if (lead < 0x20 || lead == 0x7F || c1_control) continue;
    cleaned += character;
  }
  // Trimming serves only this test; a name with other characters is returned with its outer white
  // space intact.
  if (base::trim_white_space(cleaned).empty()) return std::string(kUnnamedAdapter);
  return cleaned;
}

bool row_is_malformed(const platform::RouteRow& row) {
  if (row.destination.family != row.next_hop.family) return true;
  // The bound follows the family: a prefix length of 64 is fine for IPv6 but makes an IPv4 row
  // malformed.
  const std::uint32_t longest =
      row.destination.family == IpAddress::Family::v4 ? kMaxIpv4PrefixLength : kMaxIpv6PrefixLength;
  return row.prefix_length > longest;
}

bool is_default_route(const platform::RouteRow& row) {
  return !row.loopback && row.valid_lifetime != 0 && row.prefix_length == 0 && is_zero(row.destination);
}

// Fills in only the status and the reason; the counts keep the model's defaults.
NetworkRouting unavailable(std::string_view detail) {
  return NetworkRouting{.status = NetworkRoutingStatus::Unavailable, .detail = std::string(detail)};
}

// Adapters by LUID, or nothing when identities or interface indexes clash.
std::optional<std::map<std::uint64_t, RouteMatch>> index_matches(const std::vector<RouteMatch>& matches) {
  std::map<std::uint64_t, RouteMatch> by_luid;
  std::set<std::uint32_t> ipv4_indexes;
  std::set<std::uint32_t> ipv6_indexes;
  for (const RouteMatch& match : matches) {
    // emplace does not replace an existing entry, so a false second value means that two adapters
    // share a LUID and a route could not be tied to one of them.
    if (!by_luid.emplace(match.luid, match).second) return std::nullopt;
    // An index is judged only for an enabled family, where it must be nonzero and unique. IPv4 and
    // IPv6 have separate sets, so one adapter may use index 12 for both.
    if (match.ipv4_enabled && (match.ipv4_index == 0 || !ipv4_indexes.insert(match.ipv4_index).second)) {
      return std::nullopt;
    }
    if (match.ipv6_enabled && (match.ipv6_index == 0 || !ipv6_indexes.insert(match.ipv6_index).second)) {
      return std::nullopt;
    }
  }
  return by_luid;
}

DiagnosticFinding finding(std::string_view code, std::string_view severity, std::string_view title,
                          std::string_view detail) {
  return {std::string(code), std::string(severity), std::string(title), std::string(detail)};
}

}  // namespace

Result<std::vector<platform::AdapterReading>> SystemNetworkReadings::read_adapters() {
  return platform::read_adapter_snapshot();
}

Result<std::vector<platform::RouteRow>> SystemNetworkReadings::read_routes() { return platform::read_route_rows(); }

Result<AdapterSnapshot> read_network_adapters(NetworkReadings& readings) {
  auto read = readings.read_adapters();
  if (!read) return std::unexpected(read.error());
  if (read->size() > kMaxAdapters) return fail(std::string(kAdapterListLimitText));
  AdapterSnapshot snapshot;
  // Each pass appends one adapter and one match or ends the whole reading with an error, which
  // keeps the two lists parallel.
  for (const platform::AdapterReading& reading : *read) {
    // Going over a limit fails the reading instead of cutting the list, since a shortened list
    // would give wrong counts without saying so.
    if (reading.unicast.size() > kMaxUnicastAddresses || reading.gateways.size() > kMaxGateways ||
        reading.dns_servers.size() > kMaxDnsServers) {
      return fail(std::string(kAdapterListLimitText));
    }
    auto name = clean_adapter_name(reading.name);
    if (!name) return std::unexpected(name.error());
    NetworkAdapter adapter{.name = std::move(*name),
                           .kind = std::string(kind_text(reading.interface_type)),
                           .link_state = std::string(link_state_text(reading.operational_status))};
    for (const platform::UnicastAddress& unicast : reading.unicast) count_unicast(adapter, unicast);
    adapter.gateway_count =
        static_cast<std::uint32_t>(std::count_if(reading.gateways.begin(), reading.gateways.end(), is_usable_peer));
    adapter.dns_server_count = static_cast<std::uint32_t>(
        std::count_if(reading.dns_servers.begin(), reading.dns_servers.end(), is_usable_peer));
    snapshot.adapters.push_back(std::move(adapter));
    snapshot.matches.push_back(RouteMatch{.luid = reading.luid,
                                          .ipv4_index = reading.ipv4_index,
                                          .ipv6_index = reading.ipv6_index,
                                          .operational_status = reading.operational_status,
                                          .ipv4_enabled = reading.ipv4_enabled,
                                          .ipv6_enabled = reading.ipv6_enabled,
                                          .loopback = reading.interface_type == kTypeLoopback});
  }
  return snapshot;
}

NetworkRouting summarize_default_routes(const std::vector<RouteMatch>& first,
                                        const std::vector<platform::RouteRow>& routes,
                                        const std::optional<std::vector<RouteMatch>>& second) {
  // Without a second reading there is nothing to show that the adapters held still while the
  // routes were read, so no count is given.
  if (!second) return unavailable(kRoutesUnreadableText);
  if (first.size() > kMaxAdapters || second->size() > kMaxAdapters) return unavailable(kRoutesLimitText);
  const auto before = index_matches(first);
  const auto after = index_matches(*second);
  // The maps are ordered by LUID, so a different adapter order in the two readings does not
  // matter. A change in any RouteMatch field does: an adapter that went from up to down in between
  // makes the routing unavailable.
  if (!before || !after || *before != *after) return unavailable(kRoutesConsistencyText);

  using RouteKey = std::tuple<int, std::array<std::uint8_t, 16>, std::uint32_t, std::array<std::uint8_t, 16>,
                              std::uint64_t, std::uint32_t>;
  std::set<RouteKey> counted;
  std::set<std::uint64_t> matched_up;
  std::uint32_t ipv4_count = 0;
  std::uint32_t ipv6_count = 0;
  for (const platform::RouteRow& row : routes) {
    // Rows that are not default routes are passed over before the adapter lookup, so one that
    // names an unknown adapter does not spoil the summary.
    if (!is_default_route(row)) continue;
    const bool ipv4 = row.destination.family == IpAddress::Family::v4;
    const auto adapter = before->find(row.luid);
    if (adapter == before->end()) return unavailable(kRoutesConsistencyText);
    const RouteMatch& match = adapter->second;
    const std::uint32_t index = ipv4 ? match.ipv4_index : match.ipv6_index;
    const bool enabled = ipv4 ? match.ipv4_enabled : match.ipv6_enabled;
    // The LUID found the adapter, and the interface index must confirm it for the row's family. A
    // single default route that disagrees discards all counts, since the others may be just as
    // stale.
    if (index == 0 || !enabled || index != row.interface_index) return unavailable(kRoutesConsistencyText);
    // Checked after the consistency test, so a loopback adapter's row must still agree with the
    // adapter before it is left out.
    if (match.loopback) continue;
    const RouteKey key{ipv4 ? 4 : 6, row.destination.bytes, row.prefix_length, row.next_hop.bytes,
                       row.luid,     row.interface_index};
    if (!counted.insert(key).second) continue;
    ++(ipv4 ? ipv4_count : ipv6_count);
    // A route on an adapter that is not up still counts as a route. The set holds LUIDs, so an
    // adapter with one IPv4 and one IPv6 default route gives counts of 1 and 1 but one matched
    // adapter. The two readings are equal here, so up in the first means up in both.
    if (match.operational_status == kStatusUp) matched_up.insert(row.luid);
  }
  return NetworkRouting{.status = NetworkRoutingStatus::Observed,
                        .ipv4_default_route_count = ipv4_count,
                        .ipv6_default_route_count = ipv6_count,
                        .matched_up_adapter_count = static_cast<std::uint32_t>(matched_up.size()),
                        .detail = std::string(kRoutesObservedText)};
}

void derive_adapter_findings(NetworkAdapter& adapter) {
  std::vector<DiagnosticFinding>& out = adapter.findings;
  // Starting from an empty list lets the method run again on the same adapter without doubling its
  // findings.
  out.clear();
  // Loopback and tunnel adapters get this one finding and no more, because a missing gateway or
  // DNS server would say little about them.
  if (adapter.kind == "loopback" || adapter.kind == "tunnel") {
    out.push_back(finding("specialInterface", "info", "Special-purpose interface",
                          "Loopback and tunnel interfaces can have different address, gateway and DNS arrangements. "
                          "They are not physical network-driver failures."));
    return;
  }
  // The remaining checks make sense only for a link that is up, so this finding stands alone too.
  if (adapter.link_state != "up") {
    out.push_back(finding("linkNotUp", "info", "Link is not reported as up",
                          "An unplugged cable, disconnected Wi-Fi, disabled interface or virtual adapter can explain "
                          "this state. Reconnect if this is the interface you intend to use; a newer driver is not "
                          "automatically required."));
    return;
  }
  const bool any_address = adapter.ipv4_address_count != 0 || adapter.ipv6_address_count != 0;
  if (!any_address) {
    out.push_back(finding("noUsableAddress", "attention", "No usable non-link-local address reported",
                          "Windows reports the link up, but no preferred or deprecated unicast address beyond "
                          "link-local scope was found. Address assignment may still be in progress; this does not "
                          "identify a faulty driver."));
  }
  if (adapter.ipv4_link_local && adapter.ipv4_address_count == 0) {
    out.push_back(finding("ipv4LinkLocalOnly", adapter.ipv6_address_count == 0 ? "attention" : "info",
                          "IPv4 is limited to link-local scope",
                          "A 169.254 address was reported without another usable IPv4 address. Check whether "
                          "automatic address assignment is expected; IPv6 or an intentionally local network may "
                          "still work."));
  }
  if (adapter.tentative_or_duplicate_address_count != 0) {
    out.push_back(finding("addressNotReady", "attention", "Some addresses are not ready for use",
                          "Windows reports tentative or duplicate addresses. Recheck after configuration settles; no "
                          "address or adapter was changed."));
  }
  if (adapter.gateway_count == 0) {
    out.push_back(finding("noDefaultGateway", "info", "No default gateway reported on this adapter",
                          "A local-only interface or a VPN can legitimately have no listed default gateway. The "
                          "separate routing summary counts default-route entries; neither observation tests access "
                          "beyond the local link."));
  }
  if (adapter.dns_server_count == 0) {
    out.push_back(finding("noAdapterDns", "info", "No DNS server reported on this adapter",
                          "Other interfaces, VPN rules or application resolvers may provide name resolution. No DNS "
                          "lookup was attempted and no DNS configuration was changed."));
  }
  // The conditions rule out noUsableAddress, noDefaultGateway and noAdapterDns, but
  // addressNotReady or ipv4LinkLocalOnly can stand beside this finding.
  if (any_address && adapter.gateway_count != 0 && adapter.dns_server_count != 0) {
    out.push_back(finding("configurationReported", "info", "Address, gateway and DNS configuration reported",
                          "These are local Windows settings, not proof that the gateway, DNS server or Internet is "
                          "reachable. Driver compatibility and Internet access have not been tested."));
  }
}

Result<NetworkDiagnostics> collect_network_diagnostics(NetworkReadings& readings, base::WallClock& clock) {
  auto first = read_network_adapters(readings);
  // Only a failed first adapter reading fails the whole call; the later failures affect the
  // routing part alone.
  if (!first) return std::unexpected(first.error());
  NetworkDiagnostics diagnostics;
  diagnostics.adapters = std::move(first->adapters);

  // The routes must be read between the two adapter readings: comparing the readings on either
  // side is what reveals a change during the route read.
  auto routes = readings.read_routes();
  if (!routes) {
    diagnostics.routing = unavailable(kRoutesUnreadableText);
  } else if (routes->size() > kMaxRouteRows) {
    diagnostics.routing = unavailable(kRoutesLimitText);
  } else if (std::any_of(routes->begin(), routes->end(), row_is_malformed)) {
    // One malformed row rejects the whole table, even when it is not a default route. This has to
    // precede the summary, which picks the IPv4 or IPv6 index from the destination's family alone.
    diagnostics.routing = unavailable(kRoutesFormatText);
  } else if (auto second = read_network_adapters(readings); !second) {
    diagnostics.routing = unavailable(kRoutesUnreadableText);
  } else {
    diagnostics.routing = summarize_default_routes(first->matches, *routes, second->matches);
    // The later reading replaces the first, so the adapters shown are the newest ones. If the
    // second reading failed, those from the first are kept.
    diagnostics.adapters = std::move(second->adapters);
  }

  // Runs once the final list is settled, because read_network_adapters leaves the findings empty.
  for (NetworkAdapter& adapter : diagnostics.adapters) derive_adapter_findings(adapter);
  diagnostics.summary = std::string(diagnostics.adapters.empty() ? kNoAdaptersSummary : kAdaptersSummary);
  diagnostics.checked_at = clock.now_unix_seconds();
  return diagnostics;
}

Result<NetworkDiagnostics> collect_network_diagnostics() {
  SystemNetworkReadings readings;
  base::SystemWallClock clock;
  return collect_network_diagnostics(readings, clock);
}

}  // namespace quillet::windows_services
