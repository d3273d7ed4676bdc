#pragma once

// The network policy of the download tests: the real host names answered with
// 127.0.0.1 (or with the addresses a test sets), the test server's port and
// certificate authority, and short limits. Test-only: the product has no way to
// choose it.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "downloads/network_policy.h"
#include "support/https_test_server.h"

namespace quillet::test {

class TestNetworkPolicy final : public downloads::NetworkPolicy {
 public:
  explicit TestNetworkPolicy(const HttpsTestServer& server,
                             std::chrono::milliseconds request_timeout = std::chrono::seconds(20))
      : port_(server.port()), ca_file_(server.ca_file()), request_timeout_(request_timeout) {}

  // Answers the host with these addresses instead of the test server's.
  void answer(const std::string& host, std::vector<platform::IpAddress> addresses) {
    answers_[host] = std::move(addresses);
  }

  Result<std::vector<platform::IpAddress>> resolve(const std::string& host) const override {
    if (auto found = answers_.find(host); found != answers_.end()) return found->second;
    return std::vector<platform::IpAddress>{kLoopback};
  }
  bool may_contact(const platform::IpAddress& address) const override { return address == kLoopback; }
  std::uint16_t connect_port() const override { return port_; }
  std::filesystem::path ca_file() const override { return ca_file_; }
  std::chrono::milliseconds connect_timeout() const override { return std::chrono::seconds(5); }
  std::chrono::milliseconds request_timeout() const override { return request_timeout_; }

 private:
  static inline const platform::IpAddress kLoopback = platform::IpAddress::v4(127, 0, 0, 1);

  std::uint16_t port_;
  std::filesystem::path ca_file_;
  std::chrono::milliseconds request_timeout_;
  std::map<std::string, std::vector<platform::IpAddress>> answers_;
};

}  // namespace quillet::test
