/*
 * Checks how raw adapter and route readings become a diagnostic report: the kind and name of an
 * adapter, its address counts, its findings in order, and the default routes seen. Readings come
 * from in-memory tables, so no test touches the real network. The collector takes an adapter
 * snapshot, the route table and a later snapshot, and reports routing only when these agree. A
 * routing problem leaves the adapters in the report, while a failed first snapshot or an adapter
 * over its limits fails the whole collection.
 */
#include "windows_services/network_diagnostics.h"

#include <gtest/gtest.h>

#include <deque>

namespace quillet::windows_services {
namespace {

using platform::AdapterReading;
using platform::AddressState;
using platform::IpAddress;
using platform::RouteRow;
using platform::UnicastAddress;

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return IpAddress::v4(a, b, c, d); }

// The leading bytes fill the address from the front and the last one goes into byte 15, with zeros
// between: {0xFE, 0x80} and 1 give fe80::1. Pass at most fifteen leading bytes, since byte 15 is
// overwritten.
IpAddress v6(std::initializer_list<std::uint8_t> leading, std::uint8_t last = 0) {
  IpAddress address{.family = IpAddress::Family::v6};
  std::size_t at = 0;
  for (std::uint8_t byte : leading) address.bytes[at++] = byte;
  address.bytes[15] = last;
  return address;
}

UnicastAddress unicast(IpAddress address, AddressState state = AddressState::preferred) {
  return {.address = address, .state = state};
}

// One number serves as the LUID and as both interface indexes, so a default_route built with that
// number belongs to this adapter. The tests below show type 6 reported as ethernet, 71 as wifi and
// 24 as loopback, and status 2 as a link that is not up.
AdapterReading adapter(std::string name, std::uint32_t type, std::uint32_t index, std::uint32_t status = 1) {
  return AdapterReading{.name = std::move(name),
                        .interface_type = type,
                        .operational_status = status,
                        .luid = index,
                        .ipv4_index = index,
                        .ipv6_index = index,
                        .ipv4_enabled = true,
                        .ipv6_enabled = true};
}

RouteRow default_route(IpAddress next_hop, std::uint32_t index) {
  // The all-zero destination takes its family from the next hop, so a route is of one family
  // throughout until a test alters it.
  IpAddress zero{.family = next_hop.family};
  return RouteRow{
      .destination = zero, .prefix_length = 0, .next_hop = next_hop, .luid = index, .interface_index = index};
}

// Snapshots are answered in turn; the last one repeats.
class TableReadings final : public NetworkReadings {
 public:
  Result<std::vector<AdapterReading>> read_adapters() override {
    // There must be at least one snapshot, because front() on an empty deque is undefined. With a
    // single one nothing is popped, and both reads of a collection see the same adapters.
    Result<std::vector<AdapterReading>> next = snapshots.front();
    if (snapshots.size() > 1) snapshots.pop_front();
    return next;
  }
  Result<std::vector<RouteRow>> read_routes() override { return routes; }

  std::deque<Result<std::vector<AdapterReading>>> snapshots{};
  Result<std::vector<RouteRow>> routes{};
};

std::vector<std::string> codes(const NetworkAdapter& adapter) {
  std::vector<std::string> out;
  // Joins code and severity so that one vector comparison covers both, along with the order of the
  // findings.
  for (const DiagnosticFinding& finding : adapter.findings) out.push_back(finding.code + "/" + finding.severity);
  return out;
}

NetworkAdapter diagnosed(const AdapterReading& reading) {
  TableReadings readings;
  readings.snapshots = {std::vector<AdapterReading>{reading}};
  auto snapshot = read_network_adapters(readings);
  EXPECT_TRUE(snapshot) << snapshot.error().text;
  NetworkAdapter out = snapshot->adapters.at(0);
  // Findings are a separate step that works from the adapter's own fields alone; routes play no
  // part in it.
  derive_adapter_findings(out);
  return out;
}

TEST(NetworkDiagnostics, AdapterFindingsFollowTheConfiguration) {
  // Holds entries that must not be counted beside ones that must: a loopback address among the
  // unicast ones, and an all-zero gateway beside the real one.
  AdapterReading wired = adapter("Ethernet", 6, 2);
  wired.unicast = {unicast(v4(192, 168, 1, 20)), unicast(v6({0xFE, 0x80}, 1)), unicast(v4(127, 0, 0, 9))};
  wired.gateways = {v4(192, 168, 1, 1), v4(0, 0, 0, 0)};
  wired.dns_servers = {v4(192, 168, 1, 1)};

  AdapterReading link_local_only = adapter("Ethernet 2", 6, 3);
  link_local_only.unicast = {unicast(v4(169, 254, 3, 4))};

  // With 2001:db8::5 the adapter has a usable address, so noUsableAddress disappears and
  // ipv4LinkLocalOnly drops from attention to info. The tentative ::6 is what brings in
  // addressNotReady.
  AdapterReading link_local_with_ipv6 = link_local_only;
  link_local_with_ipv6.unicast.push_back(unicast(v6({0x20, 0x01, 0x0d, 0xb8}, 5)));
  link_local_with_ipv6.unicast.push_back(unicast(v6({0x20, 0x01, 0x0d, 0xb8}, 6), AddressState::tentative));

  // An adapter that is down gets linkNotUp alone; its missing address, gateway and DNS server are
  // not reported as further findings.
  AdapterReading wifi_down = adapter("Wi-Fi", 71, 4, 2);
  AdapterReading loopback = adapter("Loopback Pseudo-Interface 1", 24, 1);
  loopback.unicast = {unicast(v4(127, 0, 0, 1))};

  struct Case {
    // A reference, so the readings declared above must outlive the table of cases.
    const AdapterReading& reading;
    std::string kind;
    std::vector<std::string> codes;
  };
  const std::vector<Case> cases{
      {wired, "ethernet", {"configurationReported/info"}},
      {link_local_only,
       "ethernet",
       {"noUsableAddress/attention", "ipv4LinkLocalOnly/attention", "noDefaultGateway/info", "noAdapterDns/info"}},
      {link_local_with_ipv6,
       "ethernet",
       {"ipv4LinkLocalOnly/info", "addressNotReady/attention", "noDefaultGateway/info", "noAdapterDns/info"}},
      {wifi_down, "wifi", {"linkNotUp/info"}},
      {loopback, "loopback", {"specialInterface/info"}},
  };
  for (const Case& c : cases) {
    const NetworkAdapter result = diagnosed(c.reading);
    EXPECT_EQ(result.kind, c.kind) << c.reading.name;
    EXPECT_EQ(codes(result), c.codes) << c.reading.name;
  }

  const NetworkAdapter counted = diagnosed(wired);
  EXPECT_EQ(counted.ipv4_address_count, 1u);
  EXPECT_EQ(counted.ipv6_address_count, 0u);
  EXPECT_TRUE(counted.ipv6_link_local);
  EXPECT_EQ(counted.gateway_count, 1u);
  EXPECT_EQ(counted.tentative_or_duplicate_address_count, 0u);
  EXPECT_EQ(diagnosed(link_local_with_ipv6).tentative_or_duplicate_address_count, 1u);
}

TEST(NetworkDiagnostics, AdapterNamesAreCleanedAndBounded) {
  // The literal is split because a hexadecimal escape takes every hex digit that follows, and the
  // "e" of "er" would become part of \x01. The bytes C2 85 are the UTF-8 form of a control
  // character, which is removed just like \x01.
  EXPECT_EQ(diagnosed(adapter("Eth\x01"
                              "er\xC2\x85net",
                              6, 2))
                .name,
            "Ethernet");
  // Nothing is left once blanks and control characters are gone, so the name falls back to the
  // same text as an empty one.
  EXPECT_EQ(diagnosed(adapter(" \t\x02 ", 6, 2)).name, kUnnamedAdapter);
  EXPECT_EQ(diagnosed(adapter("", 6, 2)).name, kUnnamedAdapter);

  struct Case {
    AdapterReading reading;
    std::string_view error;
  };
  AdapterReading crowded = adapter("x", 6, 2);
  // The same gateway repeated, one over the limit: the bound applies to the list as read, before
  // any duplicates could be merged.
  crowded.gateways.assign(kMaxGateways + 1, v4(10, 0, 0, 1));
  const std::vector<Case> cases{
      {adapter(std::string(kMaxAdapterNameUnits + 1, 'n'), 6, 2), kAdapterNameLimitText},
      {adapter("bad \xFF", 6, 2), kAdapterNameInvalidText},
      {crowded, kAdapterListLimitText},
  };
  // One such adapter fails the whole collection; it is not dropped or shortened to fit.
  for (const Case& c : cases) {
    TableReadings readings;
    readings.snapshots = {std::vector<AdapterReading>{c.reading}};
    base::ManualClock clock(100);
    auto result = collect_network_diagnostics(readings, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.error);
  }
  TableReadings many;
  many.snapshots = {std::vector<AdapterReading>(kMaxAdapters + 1, adapter("a", 6, 2))};
  EXPECT_EQ(read_network_adapters(many).error().text, kAdapterListLimitText);
}

// Gives the routing tests three adapters: 1 is a loopback, 2 is up with an address, and 3 is down.
// Routes refer to them by these numbers.
class RoutingTest : public ::testing::Test {
 protected:
  RoutingTest() {
    AdapterReading loopback = adapter("lo", 24, 1);
    AdapterReading wired = adapter("eth0", 6, 2);
    wired.unicast = {unicast(v4(10, 0, 0, 5))};
    AdapterReading down = adapter("eth1", 6, 3, 2);
    adapters_ = {loopback, wired, down};
    readings_.snapshots = {adapters_};
  }

  NetworkDiagnostics collect() {
    // A fixed clock lets the test compare checked_at with an exact value.
    base::ManualClock clock(1'765'000'000);
    auto result = collect_network_diagnostics(readings_, clock);
    EXPECT_TRUE(result) << result.error().text;
    return *result;
  }

  // Kept apart from readings_ because reading uses up queued snapshots; the table test refills the
  // queue from this list.
  std::vector<AdapterReading> adapters_;
  TableReadings readings_;
};

TEST_F(RoutingTest, CountsDistinctDefaultRoutesOnAdaptersThatStayUp) {
  RouteRow on_loopback = default_route(v4(0, 0, 0, 0), 1);
  RouteRow loopback_flagged = default_route(v4(10, 0, 0, 1), 2);
  loopback_flagged.loopback = true;
  RouteRow expired = default_route(v4(10, 0, 0, 9), 2);
  expired.valid_lifetime = 0;
  RouteRow subnet = default_route(v4(0, 0, 0, 0), 2);
  subnet.destination = v4(10, 0, 0, 0);
  subnet.prefix_length = 8;
  readings_.routes = std::vector<RouteRow>{default_route(v4(10, 0, 0, 1), 2),
                                           default_route(v4(10, 0, 0, 1), 2),
                                           default_route(v6({0xFE, 0x80}, 1), 2),
                                           default_route(v4(10, 1, 0, 1), 3),
                                           on_loopback,
                                           loopback_flagged,
                                           expired,
                                           subnet};
  const NetworkDiagnostics diagnostics = collect();
  // Seven of the eight rows are IPv4, yet only two default routes are counted. Rows name adapters
  // 1, 2 and 3, but the matched count is 1, as only adapter 2 is both up and not a loopback.
  EXPECT_EQ(diagnostics.routing, (NetworkRouting{.status = NetworkRoutingStatus::Observed,
                                                 .ipv4_default_route_count = 2,
                                                 .ipv6_default_route_count = 1,
                                                 .matched_up_adapter_count = 1,
                                                 .detail = std::string(kRoutesObservedText)}));
  EXPECT_EQ(diagnostics.checked_at, 1'765'000'000u);
  EXPECT_EQ(diagnostics.summary, kAdaptersSummary);
  // Observed default routes are not taken as proof that the Internet can be reached or that names
  // resolve.
  EXPECT_EQ(diagnostics.internet_reachability, "notTested");
  EXPECT_EQ(diagnostics.dns_resolution, "notTested");
  ASSERT_EQ(diagnostics.adapters.size(), 3u);
  EXPECT_EQ(codes(diagnostics.adapters[0]), std::vector<std::string>{"specialInterface/info"});
}

TEST_F(RoutingTest, UnusableRouteTablesLeaveTheAdaptersReported) {
  RouteRow mixed = default_route(v4(10, 0, 0, 1), 2);
  // Changed after construction, so the destination stays IPv4 while the next hop is IPv6.
  mixed.next_hop = v6({0xFE, 0x80}, 1);
  RouteRow long_prefix = default_route(v4(10, 0, 0, 1), 2);
  // An IPv4 prefix has at most 32 bits.
  long_prefix.prefix_length = 33;
  RouteRow foreign = default_route(v4(10, 0, 0, 1), 9);
  RouteRow wrong_index = default_route(v4(10, 0, 0, 1), 2);
  // Adapter 3 does exist, but the row's LUID still says 2, so it is the pair that does not match.
  wrong_index.interface_index = 3;
  AdapterReading added = adapter("eth2", 6, 7);
  AdapterReading clashing = adapter("eth3", 6, 8);
  // Its LUID is its own, but it shares IPv4 index 2 with eth0, so that index no longer identifies
  // one adapter.
  clashing.ipv4_index = 2;

  struct Case {
    std::string label;
    Result<std::vector<RouteRow>> routes;
    std::vector<Result<std::vector<AdapterReading>>> later_snapshots;
    std::string_view detail;
    // An adapter added between the snapshots gives 4, so the report follows the later snapshot;
    // when that one fails, the 3 from the first are kept.
    std::size_t adapters;
    // Both snapshots when given.
    std::optional<std::vector<AdapterReading>> both{};
  };
  const std::vector<Case> cases{
      {"unreadable", fail("no table"), {}, kRoutesUnreadableText, 3},
      {"too many rows",
       std::vector<RouteRow>(kMaxRouteRows + 1, default_route(v4(10, 0, 0, 1), 2)),
       {},
       kRoutesLimitText,
       3},
      {"mixed families", std::vector<RouteRow>{mixed}, {}, kRoutesFormatText, 3},
      {"prefix too long", std::vector<RouteRow>{long_prefix}, {}, kRoutesFormatText, 3},
      {"route on an unknown adapter", std::vector<RouteRow>{foreign}, {}, kRoutesConsistencyText, 3},
      {"route on another index", std::vector<RouteRow>{wrong_index}, {}, kRoutesConsistencyText, 3},
      {"second snapshot failed", std::vector<RouteRow>{}, {fail("gone")}, kRoutesUnreadableText, 3},
      {"adapter added between snapshots",
       std::vector<RouteRow>{},
       {std::vector<AdapterReading>{adapters_[0], adapters_[1], adapters_[2], added}},
       kRoutesConsistencyText,
       4},
      {"shared interface index",
       std::vector<RouteRow>{},
       {},
       kRoutesConsistencyText,
       3,
       std::vector<AdapterReading>{adapters_[0], adapters_[1], clashing}},
  };
  for (const Case& c : cases) {
    // Refilled for every case, since the previous collection may have popped entries.
    readings_.snapshots = {c.both.value_or(adapters_)};
    for (const auto& later : c.later_snapshots) readings_.snapshots.push_back(later);
    readings_.routes = c.routes;
    const NetworkDiagnostics diagnostics = collect();
    // Compares the whole structure: the counts must stay at their defaults, so no partial count
    // comes with an unavailable status.
    EXPECT_EQ(diagnostics.routing,
              (NetworkRouting{.status = NetworkRoutingStatus::Unavailable, .detail = std::string(c.detail)}))
        << c.label;
    EXPECT_EQ(diagnostics.adapters.size(), c.adapters) << c.label;
  }
}

TEST(NetworkDiagnostics, NoAdaptersAndAFailedFirstSnapshot) {
  base::ManualClock clock(5);
  TableReadings empty;
  // An empty list is a valid answer with its own summary, not a failure.
  empty.snapshots = {std::vector<AdapterReading>{}};
  empty.routes = std::vector<RouteRow>{};
  auto none = collect_network_diagnostics(empty, clock);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->summary, kNoAdaptersSummary);
  EXPECT_EQ(none->routing.ipv4_default_route_count, 0u);

  TableReadings failing;
  // Unlike a failed second snapshot, a failed first one leaves nothing to report, and its error
  // text is passed on unchanged.
  failing.snapshots = {fail("Windows could not read network adapter configuration (code 87).")};
  auto failed = collect_network_diagnostics(failing, clock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Windows could not read network adapter configuration (code 87).");
}

}  // namespace
}  // namespace quillet::windows_services
