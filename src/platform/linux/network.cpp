#include "platform/network.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "platform/linux/http_response_reader.h"
#include "platform/linux/test_seams.h"

namespace quillet::platform {
namespace {

constexpr std::string_view kInvalidAddressText = "The network address is not a numeric IPv4 or IPv6 address.";
constexpr std::string_view kResolverFailedPrefix = "The host name could not be resolved: ";
constexpr std::string_view kResolverTimedOutText = "The host name was not resolved within the time limit.";
constexpr std::string_view kResolverThreadText = "The host name could not be looked up: no thread could be started.";
constexpr std::string_view kClientUnavailableText = "The HTTPS client could not be set up.";
constexpr std::string_view kTimedOutText = "The exchange with the server ran past its time limit.";
constexpr std::string_view kBadAddressText = "The address is not an absolute https address.";
constexpr std::string_view kBadPlainAddressText = "The address is not an absolute http or https address.";
constexpr std::string_view kBadHeaderText = "A request header has no name or holds a line break.";
constexpr std::string_view kConnectionLostText = "The connection closed before the server answered.";

// With read-ahead, TLS takes what the socket holds, up to this buffer's size,
// in one receive call, instead of two calls per 16 KiB record (its header,
// then the rest). Before each record OpenSSL moves everything left in the
// buffer down to its start, so the buffer holds about two records: at
// 256 KiB (up to sixteen records) those moves took the receiving thread
// about two thirds as long as the decryption itself.
constexpr int kTlsReadAheadBytes = 2 * (16 * 1024 + 512);

std::optional<IpAddress> from_socket_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    IpAddress ip{IpAddress::Family::v4, {}};
    std::memcpy(ip.bytes.data(), &v4->sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    IpAddress ip{IpAddress::Family::v6, {}};
    std::memcpy(ip.bytes.data(), &v6->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

std::uint16_t port_of(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
}

// The process's one set-up of the client library, before its first handle.
bool client_library_ready() {
  static const bool ready = ::curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { ::curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { ::curl_slist_free_all(list); }
};
// The library's handle types are all the same void, so the multi handle has a deleter of its own.
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { ::curl_multi_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

// The easy handle runs inside a multi handle of its own, so that the exchange
// can be looked at between short waits; it leaves the multi before either goes.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  ~Attached() { ::curl_multi_remove_handle(multi_, easy_); }

 private:
  CURLM* multi_;
  CURL* easy_;
};

Result<void> append(CurlList& list, const std::string& entry) {
  curl_slist* grown = ::curl_slist_append(list.get(), entry.c_str());
  if (grown == nullptr) return fail(ErrorKind::unavailable, kClientUnavailableText);
  (void)list.release();
  list.reset(grown);
  return {};
}

// The text of a resolve entry: IPv6 addresses in brackets.
std::string resolve_entry(const std::string& host, std::uint16_t port, const std::vector<IpAddress>& addresses) {
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ",";
    const std::string text = format_ip_address(addresses[i]);
    entry += addresses[i].family == IpAddress::Family::v6 ? "[" + text + "]" : text;
  }
  return entry;
}

// The sockets the client library asks to have watched, and when it next wants
// to look at its timers.
struct SocketWatch {
  std::vector<pollfd> sockets;
  std::optional<std::chrono::steady_clock::time_point> timer;
};

int watch_socket(CURL*, curl_socket_t socket, int what, void* context, void*) {
  auto& sockets = static_cast<SocketWatch*>(context)->sockets;
  const auto found =
      std::find_if(sockets.begin(), sockets.end(), [socket](const pollfd& watched) { return watched.fd == socket; });
  if (what == CURL_POLL_REMOVE) {
    if (found != sockets.end()) sockets.erase(found);
    return 0;
  }
  const auto events =
      static_cast<short>(((what & CURL_POLL_IN) != 0 ? POLLIN : 0) | ((what & CURL_POLL_OUT) != 0 ? POLLOUT : 0));
  if (found != sockets.end()) {
    found->events = events;
  } else {
    sockets.push_back(pollfd{socket, events, 0});
  }
  return 0;
}

int set_timer(CURLM*, long timeout_ms, void* context) {
  auto& timer = static_cast<SocketWatch*>(context)->timer;
  if (timeout_ms < 0) {
    timer.reset();
  } else {
    timer = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

// The readiness of a watched socket as the client library's own check would
// report it: a closed or failed socket is one to read from (or write to), so
// that the library meets the condition in the call itself.
int select_bits(const pollfd& watched) {
  int bits = 0;
  if ((watched.events & POLLIN) != 0 && (watched.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    bits |= CURL_CSELECT_IN;
  }
  if ((watched.events & POLLOUT) != 0 && (watched.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
    bits |= CURL_CSELECT_OUT;
  }
  return bits;
}

// AES-128-GCM first, as browsers ask: as strong for a download as the 256-bit
// suite and a quarter cheaper to decrypt, which the receiving thread feels.
constexpr const char* kTls13CipherPreference =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

CURLcode enable_tls_read_ahead(CURL*, void* tls_context, void*) {
  auto* context = static_cast<SSL_CTX*>(tls_context);
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, kTlsReadAheadBytes);
  // The client library asks OpenSSL to free a connection's buffers whenever
  // they run empty, which with a buffer of two records they often do between
  // receive calls; the buffer is kept instead, as a connection holds one.
  SSL_CTX_clear_mode(context, SSL_MODE_RELEASE_BUFFERS);
  return CURLE_OK;
}

// Where a connection may go, kept with it for the client library's socket callback.
struct ConnectionTarget {
  std::string host;
  std::vector<IpAddress> pinned_addresses;
  std::uint16_t connect_port = 443;
  // A connection proved by one authority is not handed to a request that trusts another.
  std::filesystem::path ca_file;
  bool plain_http_allowed = false;

  friend bool operator==(const ConnectionTarget&, const ConnectionTarget&) = default;
};

curl_socket_t open_pinned_socket(void* context, curlsocktype purpose, curl_sockaddr* address) {
  const auto& target = *static_cast<const ConnectionTarget*>(context);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const std::optional<IpAddress> ip = from_socket_address(&address->addr);
  if (!ip || port_of(&address->addr) != target.connect_port) return CURL_SOCKET_BAD;
  const std::vector<IpAddress>& pinned = target.pinned_addresses;
  if (std::find(pinned.begin(), pinned.end(), *ip) == pinned.end()) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::optional<SocketAddress> remote_of(CURL* handle) {
  const char* ip = nullptr;
  long port = 0;
  if (::curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || ip == nullptr ||
      ::curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port) != CURLE_OK || port <= 0 || port > 65'535) {
    return std::nullopt;
  }
  auto address = parse_ip_address(ip);
  if (!address) return std::nullopt;
  return SocketAddress{*address, static_cast<std::uint16_t>(port)};
}

bool is_dropped_connection(long os_error) {
  return os_error == ECONNREFUSED || os_error == ECONNRESET || os_error == ECONNABORTED || os_error == ENOTCONN ||
         os_error == ETIMEDOUT || os_error == EPIPE;
}

ErrorKind kind_of(CURLcode code, long os_error) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timed_out;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST: return ErrorKind::unavailable;
    default: return is_dropped_connection(os_error) ? ErrorKind::unavailable : ErrorKind::io;
  }
}

// The client's detailed message, as one sentence.
std::string client_error_text(CURLcode code, const char* detail) {
  std::string text = detail[0] != '\0' ? detail : ::curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) text[0] = base::ascii_upper(text[0]);
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

template <class Value>
bool set(CURL* handle, CURLoption option, Value value) {
  return ::curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// The request line's target and the Host header's value, from an absolute address.
struct RequestTarget {
  std::string path_and_query;
  std::string host;
};

Result<RequestTarget> request_target_of(const std::string& url, bool plain_http_allowed) {
  const std::string_view bad_address = plain_http_allowed ? kBadPlainAddressText : kBadAddressText;
  struct UrlDeleter {
    void operator()(CURLU* url) const { ::curl_url_cleanup(url); }
  };
  const std::unique_ptr<CURLU, UrlDeleter> parsed(::curl_url());
  if (!parsed) return fail(ErrorKind::unavailable, kClientUnavailableText);
  if (::curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return fail(bad_address);
  const auto part = [&parsed](CURLUPart which, std::string& out) {
    char* text = nullptr;
    const CURLUcode code = ::curl_url_get(parsed.get(), which, &text, 0);
    if (code == CURLUE_OK) out = text;
    ::curl_free(text);
    return code;
  };
  std::string scheme;
  std::string path;
  std::string query;
  std::string port;
  RequestTarget target;
  if (part(CURLUPART_SCHEME, scheme) != CURLUE_OK) return fail(bad_address);
  const bool plain = plain_http_allowed && base::equal_ignore_ascii_case(scheme, "http");
  if ((!plain && !base::equal_ignore_ascii_case(scheme, "https")) || part(CURLUPART_HOST, target.host) != CURLUE_OK ||
      part(CURLUPART_PATH, path) != CURLUE_OK) {
    return fail(bad_address);
  }
  target.path_and_query = path.empty() ? "/" : path;
  if (part(CURLUPART_QUERY, query) == CURLUE_OK) target.path_and_query += "?" + query;
  if (part(CURLUPART_PORT, port) == CURLUE_OK && port != (plain ? "80" : "443")) target.host += ":" + port;
  return target;
}

// A carriage return or line feed would end the header early; a NUL ends it
// for servers that read C strings.
bool is_line_safe(std::string_view text) {
  using namespace std::string_view_literals;
  return text.find_first_of("\r\n\0"sv) == std::string_view::npos;
}

// The bytes of the request: its line, the headers the exchange always sends
// unless the caller names them too, the caller's, then any body.
Result<std::string> request_bytes(const HttpsRequest& request) {
  auto target = request_target_of(request.url, request.plain_http_allowed);
  if (!target) return fail(target.error());
  const auto named = [&request](std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [name](const auto& header) { return base::equal_ignore_ascii_case(header.first, name); });
  };
  std::string text = request.post_body ? "POST " : "GET ";
  text += target->path_and_query + " HTTP/1.1\r\n";
  std::vector<std::pair<std::string, std::string>> headers;
  if (!named("Host")) headers.emplace_back("Host", target->host);
  if (!request.user_agent.empty() && !named("User-Agent")) headers.emplace_back("User-Agent", request.user_agent);
  if (!named("Accept")) headers.emplace_back("Accept", "*/*");
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  if (request.post_body && !named("Content-Length")) {
    headers.emplace_back("Content-Length", std::to_string(request.post_body->size()));
  }
  for (const auto& [name, value] : headers) {
    // A header of server-given text must not end early and start another.
    if (name.empty() || !is_line_safe(name) || !is_line_safe(value) || name.find(':') != std::string::npos) {
      return fail(kBadHeaderText);
    }
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";
  if (request.post_body) text += *request.post_body;
  return text;
}

}  // namespace

// One TLS connection made by the client library, kept open for this layer to
// speak HTTP over. The easy handle stays in its multi handle, whose cache
// holds the connection, until both go.
class HttpsConnection {
 public:
  HttpsConnection() = default;
  HttpsConnection(const HttpsConnection&) = delete;
  HttpsConnection& operator=(const HttpsConnection&) = delete;
  ~HttpsConnection() {
    if (attached_) ::curl_multi_remove_handle(multi_.get(), easy_.get());
    easy_.reset();
    multi_.reset();
  }

  // Connects to the request's host; nothing when the receiver stopped the wait.
  static Result<std::unique_ptr<HttpsConnection>> open(const HttpsRequest& request, HttpsReceiver& receiver,
                                                       std::optional<std::chrono::steady_clock::time_point> deadline);

  // Sends every byte, waiting for room; false when the receiver stopped.
  Result<bool> send_all(std::string_view bytes, HttpsReceiver& receiver,
                        std::optional<std::chrono::steady_clock::time_point> deadline);

  // Reads what has arrived; 0 bytes at the connection's end, nothing when it
  // has no bytes ready.
  Result<std::optional<std::size_t>> receive(std::span<std::byte> into);

  // Waits until the socket is ready or one poll interval (or the time left) passes.
  Result<void> wait(short events, std::optional<std::chrono::steady_clock::time_point> deadline);

  // Whether an idle connection has been closed by the server or sent unasked bytes.
  bool idle_usable();

  CURL* easy() const { return easy_.get(); }
  bool made_for(const HttpsRequest& request) const {
    return target_ == ConnectionTarget{request.host, request.pinned_addresses, request.connect_port, request.ca_file,
                                       request.plain_http_allowed};
  }
  std::chrono::steady_clock::time_point idle_since{};

 private:
  Error client_error(CURLcode code) const {
    long os_error = 0;
    ::curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_error);
    return Error{client_error_text(code, error_detail_.data()), kind_of(code, os_error), static_cast<int>(os_error)};
  }

  // Made before the handles, as the library may still report sockets while they go.
  SocketWatch watch_{};
  ConnectionTarget target_{};
  CurlList resolve_{};
  CurlList connect_to_{};
  std::array<char, CURL_ERROR_SIZE> error_detail_{};
  CurlMulti multi_{};
  CurlHandle easy_{};
  bool attached_ = false;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
};

Result<std::unique_ptr<HttpsConnection>> HttpsConnection::open(
    const HttpsRequest& request, HttpsReceiver& receiver,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto connection = std::make_unique<HttpsConnection>();
  HttpsConnection& c = *connection;
  c.target_ = ConnectionTarget{request.host, request.pinned_addresses, request.connect_port, request.ca_file,
                               request.plain_http_allowed};
  c.easy_.reset(::curl_easy_init());
  c.multi_.reset(::curl_multi_init());
  if (!c.easy_ || !c.multi_) return fail(ErrorKind::unavailable, kClientUnavailableText);
  CURL* curl = c.easy_.get();
  if (!append(c.resolve_, resolve_entry(request.host, request.connect_port, request.pinned_addresses))) {
    return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  // Any port the address names goes to the connect port, so that the resolve entry answers it too
  // and the system's resolver is never asked.
  if (!append(c.connect_to_, request.host + "::" + request.host + ":" + std::to_string(request.connect_port))) {
    return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  long time_left_ms = 0;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(ErrorKind::timed_out, kTimedOutText);
    time_left_ms = static_cast<long>(left.count());
  }
  // An empty proxy text turns every proxy off, the environment's included.
  bool ready = set(curl, CURLOPT_URL, request.url.c_str()) &&
               set(curl, CURLOPT_PROTOCOLS_STR, request.plain_http_allowed ? "http,https" : "https") &&
               set(curl, CURLOPT_CONNECT_ONLY, 1L) && set(curl, CURLOPT_PROXY, "") &&
               set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
               set(curl, CURLOPT_SSL_VERIFYPEER, 1L) && set(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
               set(curl, CURLOPT_NOSIGNAL, 1L) &&
               set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) &&
               set(curl, CURLOPT_TIMEOUT_MS, time_left_ms) && set(curl, CURLOPT_RESOLVE, c.resolve_.get()) &&
               set(curl, CURLOPT_OPENSOCKETFUNCTION, open_pinned_socket) &&
               set(curl, CURLOPT_OPENSOCKETDATA, &c.target_) &&
               set(curl, CURLOPT_ERRORBUFFER, c.error_detail_.data()) &&
               ::curl_multi_setopt(c.multi_.get(), CURLMOPT_SOCKETFUNCTION, watch_socket) == CURLM_OK &&
               ::curl_multi_setopt(c.multi_.get(), CURLMOPT_SOCKETDATA, &c.watch_) == CURLM_OK &&
               ::curl_multi_setopt(c.multi_.get(), CURLMOPT_TIMERFUNCTION, set_timer) == CURLM_OK &&
               ::curl_multi_setopt(c.multi_.get(), CURLMOPT_TIMERDATA, &c.watch_) == CURLM_OK;
  // Read-ahead only saves receive calls: a client library whose TLS cannot take it still works.
  (void)set(curl, CURLOPT_SSL_CTX_FUNCTION, enable_tls_read_ahead);
  (void)set(curl, CURLOPT_TLS13_CIPHERS, kTls13CipherPreference);
  if (ready && c.connect_to_) ready = set(curl, CURLOPT_CONNECT_TO, c.connect_to_.get());
  if (ready && !request.ca_file.empty()) ready = set(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!ready || ::curl_multi_add_handle(c.multi_.get(), curl) != CURLM_OK) {
    return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  c.attached_ = true;

  // The connection is made step by step, so that the receiver is asked
  // between short waits whether to keep going.
  int running = 0;
  const auto step = [&](curl_socket_t socket, int bits) {
    return ::curl_multi_socket_action(c.multi_.get(), socket, bits, &running) == CURLM_OK;
  };
  if (!step(CURL_SOCKET_TIMEOUT, 0)) return fail(ErrorKind::io, kClientUnavailableText);
  while (running > 0) {
    if (!receiver.keep_going()) return std::unique_ptr<HttpsConnection>{};
    const auto now = std::chrono::steady_clock::now();
    auto wait = kHttpsPollInterval;
    if (c.watch_.timer) {
      wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*c.watch_.timer - now),
                        std::chrono::milliseconds(0), kHttpsPollInterval);
    }
    std::vector<pollfd> sockets = c.watch_.sockets;
    const int polled = ::poll(sockets.data(), sockets.size(), static_cast<int>(wait.count()));
    if (polled < 0 && errno != EINTR) return fail(ErrorKind::io, kClientUnavailableText);
    bool stepped = false;
    for (const pollfd& watched : sockets) {
      // An earlier step may have closed this socket.
      const bool still_watched = std::any_of(c.watch_.sockets.begin(), c.watch_.sockets.end(),
                                             [&watched](const pollfd& socket) { return socket.fd == watched.fd; });
      if (const int bits = select_bits(watched); polled > 0 && bits != 0 && still_watched) {
        if (!step(watched.fd, bits)) return fail(ErrorKind::io, kClientUnavailableText);
        stepped = true;
      }
    }
    if (!stepped || (c.watch_.timer && *c.watch_.timer <= std::chrono::steady_clock::now())) {
      if (!step(CURL_SOCKET_TIMEOUT, 0)) return fail(ErrorKind::io, kClientUnavailableText);
    }
  }
  CURLcode code = CURLE_OK;
  int queued = 0;
  while (const CURLMsg* message = ::curl_multi_info_read(c.multi_.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
  }
  if (code != CURLE_OK) return fail(c.client_error(code));
  if (::curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &c.socket_) != CURLE_OK || c.socket_ == CURL_SOCKET_BAD) {
    return fail(ErrorKind::io, kClientUnavailableText);
  }
  return connection;
}

Result<void> HttpsConnection::wait(short events, std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto wait = kHttpsPollInterval;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(ErrorKind::timed_out, kTimedOutText);
    wait = std::min(wait, left);
  }
  pollfd watched{socket_, events, 0};
  if (::poll(&watched, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
    return fail(ErrorKind::io, kClientUnavailableText, errno);
  }
  return {};
}

Result<bool> HttpsConnection::send_all(std::string_view bytes, HttpsReceiver& receiver,
                                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (!bytes.empty()) {
    if (!receiver.keep_going()) return false;
    std::size_t sent = 0;
    const CURLcode code = ::curl_easy_send(easy_.get(), bytes.data(), bytes.size(), &sent);
    if (code == CURLE_AGAIN) {
      if (auto waited = wait(POLLOUT, deadline); !waited) return fail(waited.error());
      continue;
    }
    if (code != CURLE_OK) return fail(client_error(code));
    bytes.remove_prefix(sent);
  }
  return true;
}

Result<std::optional<std::size_t>> HttpsConnection::receive(std::span<std::byte> into) {
  std::size_t received = 0;
  const CURLcode code = ::curl_easy_recv(easy_.get(), into.data(), into.size(), &received);
  if (code == CURLE_AGAIN) return std::optional<std::size_t>{};
  if (code != CURLE_OK) return fail(client_error(code));
  return std::optional<std::size_t>{received};
}

bool HttpsConnection::idle_usable() {
  pollfd watched{socket_, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 0;
}

// Idle connections to one host, newest last; an exchange takes one for its
// whole length and gives it back only after a complete answer.
class HttpsConnectionPool {
 public:
  HttpsConnectionPool(std::size_t idle_connections, std::chrono::seconds idle_timeout)
      : idle_connections_(idle_connections), idle_timeout_(idle_timeout) {}

  // The newest idle connection made for the same host, addresses and port;
  // those past their idle time or closed by the server go.
  std::unique_ptr<HttpsConnection> take(const HttpsRequest& request) {
    const std::lock_guard guard(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(idle_, [&](const std::unique_ptr<HttpsConnection>& idle) {
      return now - idle->idle_since >= idle_timeout_ || !idle->idle_usable();
    });
    for (auto newest = idle_.rbegin(); newest != idle_.rend(); ++newest) {
      if (!(*newest)->made_for(request)) continue;
      std::unique_ptr<HttpsConnection> taken = std::move(*newest);
      idle_.erase(std::next(newest).base());
      return taken;
    }
    return nullptr;
  }

  void give_back(std::unique_ptr<HttpsConnection> connection) {
    connection->idle_since = std::chrono::steady_clock::now();
    const std::lock_guard guard(mutex_);
    idle_.push_back(std::move(connection));
    if (idle_.size() > idle_connections_) idle_.erase(idle_.begin());
  }

 private:
  std::size_t idle_connections_;
  std::chrono::seconds idle_timeout_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<HttpsConnection>> idle_;
};

Result<std::shared_ptr<HttpsConnectionPool>> make_https_connection_pool(std::size_t idle_connections,
                                                                        std::chrono::seconds idle_timeout) {
  if (!client_library_ready()) return fail(ErrorKind::unavailable, kClientUnavailableText);
  return std::make_shared<HttpsConnectionPool>(idle_connections, idle_timeout);
}

Result<IpAddress> parse_ip_address(std::string_view text) {
  const std::string own(text);
  IpAddress address{};
  if (::inet_pton(AF_INET, own.c_str(), address.bytes.data()) == 1) return address;
  address.family = IpAddress::Family::v6;
  if (::inet_pton(AF_INET6, own.c_str(), address.bytes.data()) == 1) return address;
  return fail(kInvalidAddressText);
}

std::string format_ip_address(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = address.family == IpAddress::Family::v4 ? AF_INET : AF_INET6;
  ::inet_ntop(family, address.bytes.data(), text, sizeof text);
  return text;
}

namespace {

std::mutex resolver_mutex;
test_seam::NameResolverFunction resolver_standin;

test_seam::NameResolverFunction name_resolver_standin() {
  const std::lock_guard guard(resolver_mutex);
  return resolver_standin;
}

Result<std::vector<IpAddress>> system_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    return fail(ErrorKind::unavailable, std::string(kResolverFailedPrefix) + ::gai_strerror(failed) + ".");
  }
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const std::optional<IpAddress> ip = from_socket_address(entry->ai_addr);
    if (ip && std::find(addresses.begin(), addresses.end(), *ip) == addresses.end()) addresses.push_back(*ip);
  }
  ::freeaddrinfo(found);
  return addresses;
}

Result<std::vector<IpAddress>> lookup(const test_seam::NameResolverFunction& standin, const std::string& host,
                                      std::uint16_t port) {
  return standin ? standin(host, port) : system_lookup(host, port);
}

// One look-up's answer, shared by its waiter and the thread that asks the
// resolver, whichever of the two is left last.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Result<std::vector<IpAddress>>> answer;
};

}  // namespace

Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::uint16_t port) {
  return lookup(name_resolver_standin(), host, port);
}

Result<std::vector<IpAddress>> resolve_host_until(const std::string& host, std::uint16_t port,
                                                  std::chrono::steady_clock::time_point deadline) {
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, host, port, standin = name_resolver_standin()] {
      auto answer = lookup(standin, host, port);
      const std::lock_guard guard(pending->mutex);
      pending->answer = std::move(answer);
      pending->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return fail(ErrorKind::unavailable, kResolverThreadText);
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->answered.wait_until(lock, deadline, [&pending] { return pending->answer.has_value(); })) {
    return fail(ErrorKind::timed_out, kResolverTimedOutText);
  }
  return std::move(*pending->answer);
}

namespace test_seam {

void set_name_resolver(NameResolverFunction resolver) {
  const std::lock_guard guard(resolver_mutex);
  resolver_standin = std::move(resolver);
}

}  // namespace test_seam

std::vector<std::string_view> HttpsResponseHead::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [header, value] : headers) {
    if (base::equal_ignore_ascii_case(header, name)) found.push_back(value);
  }
  return found;
}

bool https_client_available() { return client_library_ready(); }

namespace {

// Hands the answer's head and body to the exchange's receiver.
class AnswerListener : public HttpResponseListener {
 public:
  AnswerListener(const HttpsRequest& request, HttpsReceiver& receiver, CURL* easy)
      : request_(request), receiver_(receiver), easy_(easy) {}

  bool on_head(const HttpResponseStart& start) override {
    HttpsResponseHead head{
        .status = start.status, .headers = start.headers, .remote = remote_of(easy_), .url = request_.url};
    return receiver_.on_head(head);
  }
  bool on_body(std::span<const std::byte> piece) override { return piece.empty() || receiver_.on_body(piece); }

 private:
  const HttpsRequest& request_;
  HttpsReceiver& receiver_;
  CURL* easy_;
};

enum class Attempt { answered, answered_then_more, stopped, dead_before_answer };

// One request and its answer over a connection. A connection taken from the
// pool may have been closed by the server in the meantime: that shows as a
// failure to send or an end before the answer's first byte.
Result<Attempt> exchange_over(HttpsConnection& connection, const HttpsRequest& request, std::string_view bytes,
                              HttpsReceiver& receiver, std::optional<std::chrono::steady_clock::time_point> deadline,
                              bool reused, HttpResponseReader& reader) {
  auto sent = connection.send_all(bytes, receiver, deadline);
  if (!sent) {
    if (reused && sent.error().kind != ErrorKind::timed_out) return Attempt::dead_before_answer;
    return fail(sent.error());
  }
  if (!*sent) return Attempt::stopped;
  AnswerListener listener(request, receiver, connection.easy());
  std::vector<std::byte> buffer(kHttpsBodyPieceBytes);
  bool extra = false;
  while (reader.state() == HttpResponseReader::State::head || reader.state() == HttpResponseReader::State::body) {
    if (!receiver.keep_going()) return Attempt::stopped;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return fail(ErrorKind::timed_out, kTimedOutText);
    std::span<std::byte> into = receiver.receive_buffer();
    if (into.empty()) into = buffer;
    into = into.first(std::min(into.size(), kHttpsBodyPieceBytes));
    auto received = connection.receive(into);
    if (!received) {
      if (reused && !reader.started()) return Attempt::dead_before_answer;
      return fail(received.error());
    }
    if (!*received) {
      if (auto waited = connection.wait(POLLIN, deadline); !waited) return fail(waited.error());
      continue;
    }
    if (**received == 0) {
      if (reused && !reader.started()) return Attempt::dead_before_answer;
      if (auto closed = reader.take_close(); !closed) return fail(closed.error());
      break;
    }
    auto taken = reader.take(into.first(**received), listener);
    if (!taken) return fail(taken.error());
    // Bytes past the answer were not asked for: the connection goes with them.
    if (*taken != **received) extra = true;
  }
  if (reader.state() == HttpResponseReader::State::stopped) return Attempt::stopped;
  return extra ? Attempt::answered_then_more : Attempt::answered;
}

}  // namespace

Result<HttpsOutcome> https_exchange(const HttpsRequest& request, HttpsReceiver& receiver) {
  if (!client_library_ready()) return fail(ErrorKind::unavailable, kClientUnavailableText);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (request.total_timeout.count() > 0) deadline = std::chrono::steady_clock::now() + request.total_timeout;
  const auto bytes = request_bytes(request);
  if (!bytes) return fail(bytes.error());
  std::unique_ptr<HttpsConnection> connection = request.pool ? request.pool->take(request) : nullptr;
  const bool reused = connection != nullptr;
  for (const bool reusing : {reused, false}) {
    if (!reusing) {
      auto opened = HttpsConnection::open(request, receiver, deadline);
      if (!opened) return fail(opened.error());
      if (!*opened) return HttpsOutcome::stopped;
      connection = std::move(*opened);
    }
    HttpResponseReader reader;
    auto attempt = exchange_over(*connection, request, *bytes, receiver, deadline, reusing, reader);
    if (!attempt) return fail(attempt.error());
    if (*attempt == Attempt::dead_before_answer) continue;
    if (*attempt == Attempt::stopped) return HttpsOutcome::stopped;
    if (request.pool && *attempt == Attempt::answered && reader.connection_reusable())
      request.pool->give_back(std::move(connection));
    return HttpsOutcome::completed;
  }
  return fail(ErrorKind::unavailable, kConnectionLostText);
}

}  // namespace quillet::platform
