#include "downloads/network_policy.h"

#include <algorithm>
#include <array>

namespace quillet::download {
namespace {

constexpr std::uint16_t kHttpsPort = 443;
constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(15);
constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(900);

struct Block {
  std::array<std::uint8_t, 16> start;
  int prefix_bits;
};

// Every IPv4 block that does not lead to the public internet.
constexpr std::array<Block, 12> kRefusedIpv4{{
    {{0, 0, 0, 0}, 8},        // this network
    {{10, 0, 0, 0}, 8},       // private
    {{100, 64, 0, 0}, 10},    // shared address space
    {{127, 0, 0, 0}, 8},      // loopback
    {{169, 254, 0, 0}, 16},   // link-local
    {{172, 16, 0, 0}, 12},    // private
    {{192, 0, 2, 0}, 24},     // documentation
    {{198, 51, 100, 0}, 24},  // documentation
    {{203, 0, 113, 0}, 24},   // documentation
    {{192, 168, 0, 0}, 16},   // private
    {{224, 0, 0, 0}, 4},      // multicast
    {{240, 0, 0, 0}, 4},      // reserved, 255.255.255.255 included
}};

// Every IPv6 block that does not lead to the public internet; :: and ::1 are
// the unspecified and loopback addresses.
constexpr std::array<Block, 6> kRefusedIpv6{{
    {{}, 128},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},
    {{0xfe, 0x80}, 10},              // link-local
    {{0xfc, 0x00}, 7},               // unique local
    {{0xff, 0x00}, 8},               // multicast
    {{0x20, 0x01, 0x0d, 0xb8}, 32},  // documentation
}};

// IPv6 blocks whose addresses carry an IPv4 address at a fixed place.
struct EmbeddingBlock {
  Block block;
  std::size_t ipv4_offset;
};

constexpr std::array<EmbeddingBlock, 4> kIpv4CarryingIpv6{{
    {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96}, 12},  // IPv4-mapped
    {{{0, 0x64, 0xff, 0x9b}, 96}, 12},                       // NAT64
    {{{0x20, 0x02}, 16}, 2},                                 // 6to4
    {{{}, 96}, 12},                                          // IPv4-compatible
}};

bool in_block(const std::uint8_t* address, const Block& block) {
  for (int bit = 0; bit < block.prefix_bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((address[bit / 8] & mask) != (block.start[bit / 8] & mask)) return false;
  }
  return true;
}

bool is_public_ipv4(const std::uint8_t* address) {
  return std::none_of(kRefusedIpv4.begin(), kRefusedIpv4.end(),
                      [&](const Block& block) { return in_block(address, block); });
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
  if (address.family == platform::IpAddress::Family::v4) return is_public_ipv4(bytes);
  // The unspecified and loopback addresses come first: they would otherwise
  // read as IPv4-compatible forms of 0.0.0.0 and 0.0.0.1.
  if (std::any_of(kRefusedIpv6.begin(), kRefusedIpv6.end(),
                  [&](const Block& block) { return in_block(bytes, block); })) {
    return false;
  }
  for (const EmbeddingBlock& carrying : kIpv4CarryingIpv6) {
    if (in_block(bytes, carrying.block)) return is_public_ipv4(bytes + carrying.ipv4_offset);
  }
  return true;
}

const NetworkPolicy& production_network_policy() {
  static const ProductionPolicy policy;
  return policy;
}

}  // namespace quillet::download
