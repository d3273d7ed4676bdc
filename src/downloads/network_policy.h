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

namespace quillet::download {

// False for addresses that do not lead to the public internet: this network,
// private, shared, loopback, link-local, documentation, multicast and reserved
// IPv4 space; the unspecified, loopback, link-local, unique-local, multicast and
// documentation IPv6 blocks. An IPv6 address that carries an IPv4 address
// (IPv4-mapped, IPv4-compatible, NAT64 and 6to4) is judged by that IPv4 address,
// since the connection ends there.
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

}  // namespace quillet::download
