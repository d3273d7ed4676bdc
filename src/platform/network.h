#pragma once

// The outbound network as the download rules use it: the system's name
// resolver and one HTTPS exchange over a connection pinned to addresses the
// caller has approved.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillet::platform {

struct IpAddress {
  enum class Family { v4, v6 };

  Family family = Family::v4;
  // In network order; an IPv4 address fills the first four bytes.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress{Family::v4, {a, b, c, d}};
  }
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Parses a numeric IPv4 ("192.0.2.1") or IPv6 ("2001:db8::1", "::ffff:1.2.3.4") address.
Result<IpAddress> parse_ip_address(std::string_view text);

// The numeric text of the address, as the system writes it.
std::string format_ip_address(const IpAddress& address);

// The addresses the system's resolver answers for the host and a TCP port, in
// its order, each once.
Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::uint16_t port);

// As resolve_host, given up (timed_out) once `deadline` has passed. The
// system's resolver cannot be stopped once asked, so a late answer is dropped
// when it comes.
Result<std::vector<IpAddress>> resolve_host_until(const std::string& host, std::uint16_t port,
                                                  std::chrono::steady_clock::time_point deadline);

struct SocketAddress {
  IpAddress address{};
  std::uint16_t port = 0;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Connections to one host that later exchanges may reuse, kept open while idle
// for a bounded time. Shared by reference counting between the exchanges that
// use it; its last owner closes them.
class HttpsConnectionPool;

Result<std::shared_ptr<HttpsConnectionPool>> make_https_connection_pool(std::size_t idle_connections,
                                                                        std::chrono::seconds idle_timeout);

// One HTTPS exchange: a GET, or a POST when it carries a body.
struct HttpsRequest {
  // An absolute "https" address, or "http" where `plain_http_allowed` is set.
  std::string url{};
  // Lets an "http" address be spoken without TLS: only for bytes that carry
  // their own signature, such as a revocation list, which Windows fetches so.
  bool plain_http_allowed = false;
  // Its host name, answered only by pinned_addresses: nothing else is looked up.
  std::string host{};
  // The only addresses the connection may reach; any other is refused as the
  // socket is opened.
  std::vector<IpAddress> pinned_addresses{};
  // The port the connection is made to, whatever the address's own port.
  std::uint16_t connect_port = 443;
  // The certificate authorities that prove the server; the system's when empty.
  std::filesystem::path ca_file{};
  // Sent only when not empty.
  std::string user_agent{};
  // Sent in this order; a name the client sends by itself (Accept) is replaced.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Present: the exchange is a POST of exactly these bytes.
  std::optional<std::string> post_body{};
  std::chrono::milliseconds connect_timeout{};
  // The whole exchange, body included.
  std::chrono::milliseconds total_timeout{};
  // Absent: a connection of the exchange's own, closed at its end. Present:
  // an idle connection of the pool made for the same host, pinned addresses,
  // port and authorities is used, and the connection is kept there after a
  // whole answer that lets it stay open.
  std::shared_ptr<HttpsConnectionPool> pool{};
};

// How often, at the least, the receiver is asked whether to keep going while
// the exchange waits on the network.
inline constexpr std::chrono::milliseconds kHttpsPollInterval{25};

// The largest piece of a body handed over at once.
inline constexpr std::size_t kHttpsBodyPieceBytes = 65'536;

struct HttpsResponseHead {
  int status = 0;
  // In the order received; names as sent.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The address the answer came from, when the connection tells it.
  std::optional<SocketAddress> remote{};
  // The address the answer is for, as the client last requested it.
  std::string url{};

  // The values of every header of this name, compared ignoring ASCII case.
  std::vector<std::string_view> values(std::string_view name) const;
};

class HttpsReceiver {
 public:
  virtual ~HttpsReceiver() = default;
  // The final response's status and headers; false ends the exchange before its body.
  virtual bool on_head(const HttpsResponseHead& head) = 0;
  // The next piece of the body, as received (no content decoding); false ends the exchange.
  virtual bool on_body(std::span<const std::byte> piece) = 0;
  // Asked while the exchange waits on the network; false ends it.
  virtual bool keep_going() = 0;
  // Memory of the receiver's where the next bytes received may land, so that
  // a body is decrypted straight into what the receiver keeps rather than
  // copied there; the pieces of those bytes handed to on_body() then lie in
  // it. Empty for the exchange's own buffer. It may also hold the framing
  // around the pieces, and bytes past the answer that are handed to no one.
  virtual std::span<std::byte> receive_buffer() { return {}; }
};

enum class HttpsOutcome {
  // The whole body was handed over.
  completed,
  // The receiver ended the exchange.
  stopped,
};

// Whether the client library's one set-up for the process succeeded.
bool https_client_available();

// Sends the request over HTTP/1.1 with TLS 1.2 or later and the server's
// certificate checked, with no proxy, no redirect followed, no Referer and no
// content decoding. Failures are the client's own sentences; their kind is
// `timed_out` for a time-out, `unavailable` for a connection that could not be
// made or was refused, reset, aborted or dropped (`code` holds the system's
// error number when it gave one), `io` otherwise.
Result<HttpsOutcome> https_exchange(const HttpsRequest& request, HttpsReceiver& receiver);

}  // namespace quillet::platform
