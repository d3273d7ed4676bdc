/*
 * Builds a snapshot of the host's network adapters from getifaddrs and the kernel's text files,
 * and reads the route table on its own as well. The snapshot first creates one adapter per
 * interface name, then attaches addresses, then gateways, and last the resolvers, since each step
 * looks up what the previous one filled in. Routes and adapters are joined by a LUID computed from
 * interface type and index, so both sides must derive it the same way. Nothing is cached: each
 * call reads the system again, and interfaces may change between the reads.
 */
#include "platform/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/linux/system_error.h"

// Linux keeps what Windows reports per adapter in several places: the addresses
// in getifaddrs and /proc/net/if_inet6, the link in /sys/class/net, the routes
// in /proc/net/route and /proc/net/ipv6_route, and the resolvers in
// /etc/resolv.conf for the whole host. They are mapped to Windows' fields here,
// so the diagnostic above reads them as it would on Windows.
namespace quillet::platform {
namespace {

// IANA ifType values the diagnostic tells apart.
constexpr std::uint32_t kTypeOther = 1;
constexpr std::uint32_t kTypeEthernet = 6;
constexpr std::uint32_t kTypeLoopback = 24;
constexpr std::uint32_t kTypeWireless = 71;
constexpr std::uint32_t kTypeTunnel = 131;

// ARPHRD_* values of /sys/class/net/<name>/type.
constexpr std::uint32_t kArpEther = 1;
constexpr std::uint32_t kArpLoopback = 772;
constexpr std::uint32_t kArpTunnels[] = {768, 769, 776, 778, 823, 65534};

// IFA_F_* flags of /proc/net/if_inet6.
constexpr unsigned kAddressDadFailed = 0x08;
constexpr unsigned kAddressDeprecated = 0x20;
constexpr unsigned kAddressTentative = 0x40;

const std::filesystem::path kInterfaceFolder = "/sys/class/net";

// A file that is missing or unreadable gives an empty string, and the callers build on that: an
// empty type parses to 0 and ends as kTypeOther, an empty operstate falls through to the interface
// flags, and an absent disable_ipv6 is not "0", so IPv6 counts as off.
std::string read_first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::uint32_t interface_type(const std::string& name) {
  const std::filesystem::path folder = kInterfaceFolder / name;
  std::error_code ignored;
  // Tested before the ARP type, because wireless interfaces commonly report the Ethernet type too:
  // one with type 1 and a phy80211 entry must give 71, not 6.
  if (std::filesystem::exists(folder / "wireless", ignored) || std::filesystem::exists(folder / "phy80211", ignored)) {
    return kTypeWireless;
  }
  const std::string text = read_first_line(folder / "type");
  const std::uint32_t arp = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  if (arp == kArpLoopback) return kTypeLoopback;
  for (std::uint32_t tunnel : kArpTunnels) {
    if (arp == tunnel) return kTypeTunnel;
  }
  // A TAP device also has the Ethernet ARP type; its tun_flags entry is what tells it from a real
  // card.
  if (arp == kArpEther) return std::filesystem::exists(folder / "tun_flags", ignored) ? kTypeTunnel : kTypeEthernet;
  return kTypeOther;
}

// Drivers that do not track their link say "unknown"; Windows reports such a
// link, the loopback among them, up while it is up and running.
std::uint32_t operational_status(const std::string& name, unsigned flags) {
  const std::string state = read_first_line(kInterfaceFolder / name / "operstate");
  if (state == "up") return 1;
  if (state == "down") return 2;
  if (state == "testing") return 3;
  if (state == "dormant") return 5;
  if (state == "notpresent") return 6;
  if (state == "lowerlayerdown") return 7;
  return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 ? 1 : 4;
}

// Needs exactly two digits per byte, without separators: "fe80" with count 2 gives 0xfe, 0x80. On
// failure, out may already be partly written, so callers drop the whole record.
bool parse_hex_bytes(std::string_view hex, std::uint8_t* out, std::size_t count) {
  if (hex.size() != count * 2) return false;
  for (std::size_t at = 0; at < count; ++at) {
    unsigned value = 0;
    if (std::sscanf(std::string(hex.substr(at * 2, 2)).c_str(), "%2x", &value) != 1) return false;
    out[at] = static_cast<std::uint8_t>(value);
  }
  return true;
}

struct Ipv6Line {
  std::string name;
  UnicastAddress address;
};

// Reads the table as whitespace-separated groups of six fields. Without the file the first
// extraction fails and the list is empty, so a host without IPv6 is no error.
std::vector<Ipv6Line> read_ipv6_addresses() {
  std::vector<Ipv6Line> lines;
  std::ifstream in("/proc/net/if_inet6");
  std::string hex, index, prefix, scope, flags, name;
  while (in >> hex >> index >> prefix >> scope >> flags >> name) {
    Ipv6Line line{.name = name, .address = {}};
    line.address.address.family = IpAddress::Family::v6;
    if (!parse_hex_bytes(hex, line.address.address.bytes.data(), 16)) continue;
    const unsigned bits = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
    // Several flags can be set at once and the first match wins: 0x60 is both tentative and
    // deprecated and is reported as tentative. Bits not tested here, such as 0x80, leave the
    // address preferred.
    line.address.state = (bits & kAddressDadFailed) != 0    ? AddressState::duplicate
                         : (bits & kAddressTentative) != 0  ? AddressState::tentative
                         : (bits & kAddressDeprecated) != 0 ? AddressState::deprecated
                                                            : AddressState::preferred;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Keeps the order of the file, which is the order in which resolvers are tried. Other keywords and
// values that do not parse are passed over, and a missing file gives an empty list.
std::vector<IpAddress> read_resolvers() {
  std::vector<IpAddress> servers;
  std::ifstream in("/etc/resolv.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, value;
    if (words >> keyword >> value && keyword == "nameserver") {
      if (auto address = parse_ip_address(value)) servers.push_back(*address);
    }
  }
  return servers;
}

// Windows' LUID carries the interface type above the index.
std::uint64_t luid_of(std::uint32_t type, std::uint32_t index) { return (std::uint64_t{type} << 48) | index; }

struct InterfaceIdentity {
  std::uint64_t luid = 0;
  std::uint32_t index = 0;
  bool loopback = false;
};

// For Ethernet with index 2 the LUID is 0x0006000000000002. An interface that is gone by now
// yields all zeros; no adapter has LUID 0, because each interface type is nonzero, so such a route
// matches none.
InterfaceIdentity identify(const std::string& name) {
  const std::uint32_t index = ::if_nametoindex(name.c_str());
  if (index == 0) return {};
  const std::uint32_t type = interface_type(name);
  return {.luid = luid_of(type, index), .index = index, .loopback = type == kTypeLoopback};
}

bool is_default(const RouteRow& row) {
  if (row.prefix_length != 0) return false;
  for (std::uint8_t byte : row.destination.bytes) {
    if (byte != 0) return false;
  }
  return true;
}

// An all-zero next hop means the destination is reached directly on the link, with no gateway.
bool is_unspecified(const IpAddress& address) {
  for (std::uint8_t byte : address.bytes) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<RouteRow>> read_route_rows() {
  std::vector<RouteRow> rows;
  std::ifstream ipv4("/proc/net/route");
  if (!ipv4) return fail_system(errno, "Cannot read the IPv4 route table: ");
  std::string header;
  // The IPv4 table starts with a line of column titles; the IPv6 table has none.
  std::getline(ipv4, header);
  std::string line;
  while (std::getline(ipv4, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, references, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> references >> use >> metric >> mask)) continue;
    // The kernel prints each address as its 32 bits in the host's byte order.
    const std::uint32_t destination_bits = static_cast<std::uint32_t>(std::strtoul(destination.c_str(), nullptr, 16));
    const std::uint32_t gateway_bits = static_cast<std::uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16));
    const std::uint32_t mask_bits = static_cast<std::uint32_t>(std::strtoul(mask.c_str(), nullptr, 16));
    const InterfaceIdentity identity = identify(name);
    RouteRow row{.prefix_length = static_cast<std::uint32_t>(std::popcount(mask_bits)),
                 .luid = identity.luid,
                 .interface_index = identity.index,
                 .loopback = identity.loopback};
    std::memcpy(row.destination.bytes.data(), &destination_bits, 4);
    std::memcpy(row.next_hop.bytes.data(), &gateway_bits, 4);
    rows.push_back(row);
  }
  // A host without IPv6 has no such table.
  std::ifstream ipv6("/proc/net/ipv6_route");
  while (std::getline(ipv6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, source_prefix, next_hop, metric, references, use, flags, name;
    if (!(fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >> references >> use >>
          flags >> name)) {
      continue;
    }
    const InterfaceIdentity identity = identify(name);
    // The prefix length is hexadecimal here, so "40" means 64 and "80" means 128.
    RouteRow row{.prefix_length = static_cast<std::uint32_t>(std::strtoul(prefix.c_str(), nullptr, 16)),
                 .luid = identity.luid,
                 .interface_index = identity.index,
                 .loopback = identity.loopback};
    row.destination.family = IpAddress::Family::v6;
    row.next_hop.family = IpAddress::Family::v6;
    if (!parse_hex_bytes(destination, row.destination.bytes.data(), 16) ||
        !parse_hex_bytes(next_hop, row.next_hop.bytes.data(), 16)) {
      continue;
    }
    rows.push_back(row);
  }
  return rows;
}

Result<std::vector<AdapterReading>> read_adapter_snapshot() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    // Saved at once, since later calls may overwrite errno.
    const int code = errno;
    return fail(system_error_kind(code),
                "Windows could not read network adapter configuration (code " + std::to_string(code) + ").", code);
  }
  // Frees the list on every way out; the entries walked below point into it.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);

  // Adapters in the order of their first entry, which follows the interface index.
  std::vector<AdapterReading> adapters;
  // Holds positions rather than pointers, because adapters may reallocate as it grows.
  std::map<std::string, std::size_t> by_name;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const std::string name = entry->ifa_name;
    // getifaddrs repeats a name for each of its addresses. The size taken before push_back is the
    // slot the new adapter will occupy.
    auto [found, added] = by_name.try_emplace(name, adapters.size());
    if (added) {
      const std::uint32_t index = ::if_nametoindex(name.c_str());
      const std::uint32_t type = interface_type(name);
      std::error_code ignored;
      adapters.push_back(
          AdapterReading{.name = name,
                         .interface_type = type,
                         .operational_status = operational_status(name, entry->ifa_flags),
                         .luid = luid_of(type, index),
                         .ipv4_index = index,
                         .ipv6_index = index,
                         .ipv4_enabled = std::filesystem::exists("/proc/sys/net/ipv4/conf/" + name, ignored),
                         .ipv6_enabled = read_first_line("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6") == "0"});
    }
    // An entry may carry no address at all, yet it has still created its adapter above. IPv6
    // entries are passed over here, as those addresses come with their state from
    // read_ipv6_addresses.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      UnicastAddress address;
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      std::memcpy(address.address.bytes.data(), &ipv4->sin_addr, 4);
      adapters[found->second].unicast.push_back(address);
    }
  }
  for (Ipv6Line& line : read_ipv6_addresses()) {
    // An interface that appeared after getifaddrs ran has no adapter, so its address is dropped.
    if (auto found = by_name.find(line.name); found != by_name.end()) {
      adapters[found->second].unicast.push_back(line.address);
    }
  }
  // Windows lists the default gateways per adapter; the host's resolvers go to
  // the adapters that carry a default route, which is where Windows would list them.
  auto routes = read_route_rows();
  const std::vector<IpAddress> resolvers = read_resolvers();
  for (AdapterReading& adapter : adapters) {
    // A failed route read does not fail the snapshot; the adapters are returned without gateways
    // or resolvers.
    if (!routes) break;
    for (const RouteRow& row : *routes) {
      // Default routes without a next hop add no gateway, which also drops the unspecified-hop
      // entries the kernel may list for the loopback.
      if (row.luid == adapter.luid && is_default(row) && !is_unspecified(row.next_hop)) {
        adapter.gateways.push_back(row.next_hop);
      }
    }
    if (!adapter.gateways.empty()) adapter.dns_servers = resolvers;
  }
  return adapters;
}

}  // namespace quillet::platform
