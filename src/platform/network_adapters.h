#pragma once

// The IP configuration as GetAdaptersAddresses and GetIpForwardTable2 report it:
// adapters with their addresses, gateways and DNS servers, and the route rows of
// both families. Read only; nothing here sends traffic.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/network.h"

namespace quillet::platform {

// IP_DAD_STATE.
enum class AddressState : std::uint8_t { invalid = 0, tentative = 1, duplicate = 2, deprecated = 3, preferred = 4 };

struct UnicastAddress {
  IpAddress address{};
  AddressState state = AddressState::preferred;
  // Seconds; 0xFFFFFFFF is infinite.
  std::uint32_t valid_lifetime = 0xFFFF'FFFF;
};

struct AdapterReading {
  // The friendly name as UTF-8; the caller bounds and cleans it.
  std::string name{};
  // IANA ifType: 6 ethernet, 71 wireless, 24 loopback, 131 tunnel.
  std::uint32_t interface_type = 0;
  // IF_OPER_STATUS: 1 up ... 7 lower layer down.
  std::uint32_t operational_status = 0;
  std::uint64_t luid = 0;
  std::uint32_t ipv4_index = 0;
  std::uint32_t ipv6_index = 0;
  bool ipv4_enabled = false;
  bool ipv6_enabled = false;
  std::vector<UnicastAddress> unicast{};
  std::vector<IpAddress> gateways{};
  std::vector<IpAddress> dns_servers{};
};

// One row of the forwarding table.
struct RouteRow {
  IpAddress destination{};
  std::uint32_t prefix_length = 0;
  IpAddress next_hop{};
  std::uint64_t luid = 0;
  std::uint32_t interface_index = 0;
  bool loopback = false;
  std::uint32_t valid_lifetime = 0xFFFF'FFFF;
};

// One adapter snapshot, in the order the system lists the adapters.
Result<std::vector<AdapterReading>> read_adapter_snapshot();

// The route table of both families.
Result<std::vector<RouteRow>> read_route_rows();

}  // namespace quillet::platform
