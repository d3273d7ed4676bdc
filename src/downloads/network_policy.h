#pragma once

// The one rule for which addresses an outbound connection may reach, and the
// fixed network policy the product connects with.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/network.h"

namespace quillet::downloads {

// The one rule for every outbound connection: true only for global unicast
// space that the IANA special-purpose registries leave globally reachable. Every
// IPv4 block they do not mark so is refused (this network, private, shared,
// loopback, link-local, the IETF protocol block, documentation, benchmarking,
// the 6to4 relay anycast, multicast, reserved and broadcast), and an IPv6
// address must lie in 2000::/3 outside the IETF protocol block (Teredo, ORCHID
// and benchmarking among it), 6to4 and both documentation blocks. Outside
// 2000::/3 lie the unspecified, loopback, IPv4-mapped, IPv4-compatible,
// translated (SIIT and both NAT64 prefixes), discard, unique-local, link-local,
// site-local and multicast blocks: a connection there ends on a network the
// program cannot judge.
bool is_public_address(const platform::IpAddress& address);

// How the program reaches download hosts: who answers for a host name, which
// answers may be contacted, and how the pinned connection is made.
class NetworkPolicy {
 public:
  virtual ~NetworkPolicy() = default;
  // The addresses of the host for port 443.
  virtual Result<std::vector<platform::IpAddress>> resolve(const std::string& host) const = 0;
  virtual bool may_contact(const platform::IpAddress& address) const = 0;
  // The port the connection is made to.
  virtual std::uint16_t connect_port() const = 0;
  // The certificate authorities that prove servers; the system's when empty.
  virtual std::filesystem::path ca_file() const = 0;
  virtual std::chrono::milliseconds connect_timeout() const = 0;
  virtual std::chrono::milliseconds request_timeout() const = 0;
};

// The system's resolver, public addresses only, port 443, the system's CAs, a
// 15-second connection and a 900-second request limit. Nothing changes it: no
// setting, switch or environment variable.
const NetworkPolicy& production_network_policy();

}  // namespace quillet::downloads
