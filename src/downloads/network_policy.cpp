#include "downloads/network_policy.h"

#include <algorithm>
#include <array>
#include <span>

namespace quillet::downloads {
namespace {

constexpr std::uint16_t kHttpsPort = 443;
constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(15);
constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(900);

struct Block {
  std::array<std::uint8_t, 16> start;
  int prefix_bits;
};

// Every IPv4 block that the special-purpose registry does not mark globally
// reachable, with multicast and the rest of the reserved space. The protocol
// block's two anycast services are refused with it: no download host is one.
constexpr std::array<Block, 15> kRefusedIpv4{{
    {{0, 0, 0, 0}, 8},        // this network
    {{10, 0, 0, 0}, 8},       // private
    {{100, 64, 0, 0}, 10},    // shared address space
    {{127, 0, 0, 0}, 8},      // loopback
    {{169, 254, 0, 0}, 16},   // link-local
    {{172, 16, 0, 0}, 12},    // private
    {{192, 0, 0, 0}, 24},     // IETF protocol assignments
    {{192, 0, 2, 0}, 24},     // documentation
    {{192, 88, 99, 0}, 24},   // 6to4 relay anycast
    {{192, 168, 0, 0}, 16},   // private
    {{198, 18, 0, 0}, 15},    // benchmarking
    {{198, 51, 100, 0}, 24},  // documentation
    {{203, 0, 113, 0}, 24},   // documentation
    {{224, 0, 0, 0}, 4},      // multicast
    {{240, 0, 0, 0}, 4},      // reserved, 255.255.255.255 included
}};

// The only IPv6 space allocated for global unicast.
constexpr Block kGlobalUnicastIpv6{{0x20}, 3};

// The blocks of global unicast space that are not globally reachable, or reach
// another network through a tunnel or relay.
constexpr std::array<Block, 4> kRefusedGlobalIpv6{{
    {{0x20, 0x01, 0x00, 0x00}, 23},  // IETF protocol assignments: Teredo, benchmarking, ORCHID
    {{0x20, 0x01, 0x0d, 0xb8}, 32},  // documentation
    {{0x20, 0x02}, 16},              // 6to4
    {{0x3f, 0xff}, 16},              // documentation
}};

bool in_block(const std::uint8_t* address, const Block& block) {
  for (int bit = 0; bit < block.prefix_bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((address[bit / 8] & mask) != (block.start[bit / 8] & mask)) return false;
  }
  return true;
}

bool in_none(const std::uint8_t* address, std::span<const Block> blocks) {
  return std::none_of(blocks.begin(), blocks.end(), [&](const Block& block) { return in_block(address, block); });
}

class ProductionPolicy final : public NetworkPolicy {
 public:
  Result<std::vector<platform::IpAddress>> resolve(const std::string& host) const override {
    return platform::resolve_host(host, kHttpsPort);
  }
  bool may_contact(const platform::IpAddress& address) const override { return is_public_address(address); }
  std::uint16_t connect_port() const override { return kHttpsPort; }
  std::filesystem::path ca_file() const override { return {}; }
  std::chrono::milliseconds connect_timeout() const override { return kConnectTimeout; }
  std::chrono::milliseconds request_timeout() const override { return kRequestTimeout; }
};

}  // namespace

bool is_public_address(const platform::IpAddress& address) {
  const std::uint8_t* bytes = address.bytes.data();
  if (address.family == platform::IpAddress::Family::v4) return in_none(bytes, kRefusedIpv4);
  return in_block(bytes, kGlobalUnicastIpv6) && in_none(bytes, kRefusedGlobalIpv6);
}

const NetworkPolicy& production_network_policy() {
  static const ProductionPolicy policy;
  return policy;
}

}  // namespace quillet::downloads
