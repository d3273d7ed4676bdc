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
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/ascii.h"

namespace quillet::platform {
namespace {

constexpr std::string_view kInvalidAddressText = "The network address is not a numeric IPv4 or IPv6 address.";
constexpr std::string_view kResolverFailedPrefix = "The host name could not be resolved: ";
constexpr std::string_view kClientUnavailableText = "The HTTPS client could not be set up.";
constexpr std::string_view kTooManyHeadersText = "The server sent more response headers than are accepted.";

// More headers than any download answer needs; a longer list is refused
// rather than kept.
constexpr std::size_t kMaxResponseHeaders = 200;

// With read-ahead, TLS takes as many records from the socket as this buffer
// holds in one receive call, instead of two calls per 16 KiB record.
constexpr int kTlsReadAheadBytes = 256 * 1024;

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

struct Exchange {
  const HttpsRequest* request;
  HttpsReceiver* receiver;
  CURL* handle = nullptr;
  HttpsResponseHead head{};
  bool head_sent = false;
  bool stopped = false;
  bool too_many_headers = false;
  // Header lines and body pieces taken so far: a step of the client that took
  // none read no complete TLS record.
  std::uint64_t pieces_taken = 0;
};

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
  return CURLE_OK;
}

// Whether TLS holds received bytes the client library has not read yet. The
// library only looks at the socket, which read-ahead may already have emptied.
bool tls_bytes_held(CURL* handle) {
  curl_tlssessioninfo* session = nullptr;
  if (::curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
      session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr) {
    return false;
  }
  return SSL_has_pending(static_cast<SSL*>(session->internals)) == 1;
}

curl_socket_t open_pinned_socket(void* context, curlsocktype purpose, curl_sockaddr* address) {
  const auto& exchange = *static_cast<const Exchange*>(context);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const std::optional<IpAddress> ip = from_socket_address(&address->addr);
  if (!ip || port_of(&address->addr) != exchange.request->connect_port) return CURL_SOCKET_BAD;
  const std::vector<IpAddress>& pinned = exchange.request->pinned_addresses;
  if (std::find(pinned.begin(), pinned.end(), *ip) == pinned.end()) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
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

std::size_t take_header_line(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  ++exchange.pieces_taken;
  // Trailers after a chunked body are not part of the head.
  if (exchange.head_sent) return length;
  if (line.starts_with("HTTP/")) {
    exchange.head = HttpsResponseHead{};
    return length;
  }
  if (trim(line).empty()) {
    long status = 0;
    ::curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim answer (100 Continue) is followed by the real one.
    if (status >= 100 && status < 200) return length;
    exchange.head.status = static_cast<int>(status);
    exchange.head.remote = remote_of(exchange.handle);
    const char* url = nullptr;
    if (::curl_easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      exchange.head.url = url;
    }
    exchange.head_sent = true;
    if (!exchange.receiver->on_head(exchange.head)) {
      exchange.stopped = true;
      return 0;
    }
    return length;
  }
  if (exchange.head.headers.size() == kMaxResponseHeaders) {
    exchange.too_many_headers = true;
    return 0;
  }
  if (auto header = split_header_line(line)) exchange.head.headers.push_back(std::move(*header));
  return length;
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::size_t length = size * count;
  ++exchange.pieces_taken;
  if (!exchange.receiver->on_body(std::as_bytes(std::span(data, length)))) {
    exchange.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

bool is_dropped_connection(long os_error) {
  return os_error == ECONNREFUSED || os_error == ECONNRESET || os_error == ECONNABORTED || os_error == ENOTCONN ||
         os_error == ETIMEDOUT;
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

}  // namespace

// A connection cache shared by the easy handles that name it; the client
// library asks for its lock around every use.
class HttpsConnectionPool {
 public:
  HttpsConnectionPool(CURLSH* share, std::size_t idle_connections, std::chrono::seconds idle_timeout)
      : share_(share), idle_connections_(idle_connections), idle_timeout_(idle_timeout) {}
  HttpsConnectionPool(const HttpsConnectionPool&) = delete;
  HttpsConnectionPool& operator=(const HttpsConnectionPool&) = delete;
  ~HttpsConnectionPool() { ::curl_share_cleanup(share_); }

  CURLSH* share() const { return share_; }
  std::size_t idle_connections() const { return idle_connections_; }
  std::chrono::seconds idle_timeout() const { return idle_timeout_; }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
    static_cast<HttpsConnectionPool*>(pool)->mutexes_[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* pool) {
    static_cast<HttpsConnectionPool*>(pool)->mutexes_[data].unlock();
  }

 private:
  CURLSH* share_;
  std::size_t idle_connections_;
  std::chrono::seconds idle_timeout_;
  // One per kind of shared data, as the library may hold two kinds at once.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

Result<std::shared_ptr<HttpsConnectionPool>> make_https_connection_pool(std::size_t idle_connections,
                                                                        std::chrono::seconds idle_timeout) {
  if (!client_library_ready()) return fail(ErrorKind::unavailable, kClientUnavailableText);
  CURLSH* share = ::curl_share_init();
  if (share == nullptr) return fail(ErrorKind::unavailable, kClientUnavailableText);
  auto pool = std::make_shared<HttpsConnectionPool>(share, idle_connections, idle_timeout);
  const bool ready = ::curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &HttpsConnectionPool::lock) == CURLSHE_OK &&
                     ::curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &HttpsConnectionPool::unlock) == CURLSHE_OK &&
                     ::curl_share_setopt(share, CURLSHOPT_USERDATA, pool.get()) == CURLSHE_OK &&
                     ::curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
  if (!ready) return fail(ErrorKind::unavailable, kClientUnavailableText);
  return pool;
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

Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::uint16_t port) {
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

std::optional<std::pair<std::string, std::string>> split_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

std::vector<std::string_view> HttpsResponseHead::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [header, value] : headers) {
    if (base::equal_ignore_ascii_case(header, name)) found.push_back(value);
  }
  return found;
}

bool https_client_available() { return client_library_ready(); }

Result<HttpsOutcome> https_exchange(const HttpsRequest& request, HttpsReceiver& receiver) {
  if (!client_library_ready()) return fail(ErrorKind::unavailable, kClientUnavailableText);
  // Made before the handles, as the library may still report sockets while they go.
  SocketWatch watch;
  CurlHandle handle(::curl_easy_init());
  CurlMulti multi(::curl_multi_init());
  if (!handle || !multi) return fail(ErrorKind::unavailable, kClientUnavailableText);
  CURL* curl = handle.get();
  Exchange exchange{&request, &receiver, curl};
  char error_detail[CURL_ERROR_SIZE] = {};

  CurlList resolve;
  CurlList connect_to;
  CurlList headers;
  if (!append(resolve, resolve_entry(request.host, request.connect_port, request.pinned_addresses))) {
    return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  if (request.connect_port != 443 &&
      !append(connect_to, request.host + ":443:" + request.host + ":" + std::to_string(request.connect_port))) {
    return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  for (const auto& [name, value] : request.headers) {
    if (!append(headers, name + ": " + value)) return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  const long fresh_connection = request.pool ? 0L : 1L;
  // An empty proxy text turns every proxy off, the environment's included.
  bool ready =
      set(curl, CURLOPT_URL, request.url.c_str()) && set(curl, CURLOPT_PROTOCOLS_STR, "https") &&
      set(curl, CURLOPT_FOLLOWLOCATION, 0L) && set(curl, CURLOPT_AUTOREFERER, 0L) && set(curl, CURLOPT_PROXY, "") &&
      set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
      set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
      set(curl, CURLOPT_SSL_VERIFYPEER, 1L) && set(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
      set(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L) && set(curl, CURLOPT_NOSIGNAL, 1L) &&
      set(curl, CURLOPT_FORBID_REUSE, fresh_connection) && set(curl, CURLOPT_FRESH_CONNECT, fresh_connection) &&
      set(curl, CURLOPT_USERAGENT, request.user_agent.c_str()) &&
      set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) &&
      set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())) &&
      set(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpsBodyPieceBytes)) &&
      set(curl, CURLOPT_RESOLVE, resolve.get()) && set(curl, CURLOPT_OPENSOCKETFUNCTION, open_pinned_socket) &&
      set(curl, CURLOPT_OPENSOCKETDATA, &exchange) && set(curl, CURLOPT_HEADERFUNCTION, take_header_line) &&
      set(curl, CURLOPT_HEADERDATA, &exchange) && set(curl, CURLOPT_WRITEFUNCTION, take_body) &&
      set(curl, CURLOPT_WRITEDATA, &exchange) && set(curl, CURLOPT_ERRORBUFFER, error_detail) &&
      ::curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, watch_socket) == CURLM_OK &&
      ::curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, &watch) == CURLM_OK &&
      ::curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, set_timer) == CURLM_OK &&
      ::curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, &watch) == CURLM_OK;
  // Read-ahead only saves receive calls: a client library whose TLS cannot take it still works.
  (void)set(curl, CURLOPT_SSL_CTX_FUNCTION, enable_tls_read_ahead);
  (void)set(curl, CURLOPT_TLS13_CIPHERS, kTls13CipherPreference);
  if (ready && connect_to) ready = set(curl, CURLOPT_CONNECT_TO, connect_to.get());
  if (ready && headers) ready = set(curl, CURLOPT_HTTPHEADER, headers.get());
  if (ready && !request.ca_file.empty()) ready = set(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (ready && request.post_body) {
    ready = set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size())) &&
            set(curl, CURLOPT_POSTFIELDS, request.post_body->data());
  }
  if (ready && request.pool) {
    ready = set(curl, CURLOPT_SHARE, request.pool->share()) &&
            set(curl, CURLOPT_MAXAGE_CONN, static_cast<long>(request.pool->idle_timeout().count())) &&
            ::curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS,
                                static_cast<long>(request.pool->idle_connections())) == CURLM_OK;
  }
  if (!ready || ::curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
    return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  const Attached attached(multi.get(), curl);

  // The library is driven socket by socket, so that it can be told to read
  // records TLS already holds while the socket itself has nothing new.
  int running = 0;
  const auto step = [&](curl_socket_t socket, int bits) {
    return ::curl_multi_socket_action(multi.get(), socket, bits, &running) == CURLM_OK;
  };
  if (!step(CURL_SOCKET_TIMEOUT, 0)) return fail(ErrorKind::io, kClientUnavailableText);
  std::uint64_t pieces_before_step = 0;
  while (running > 0) {
    if (!receiver.keep_going()) return HttpsOutcome::stopped;
    // A step that took nothing leaves at most part of a record held, which
    // only more bytes on the socket complete.
    if (exchange.pieces_taken != pieces_before_step && tls_bytes_held(curl) && watch.sockets.size() == 1) {
      pieces_before_step = exchange.pieces_taken;
      if (!step(watch.sockets.front().fd, CURL_CSELECT_IN)) return fail(ErrorKind::io, kClientUnavailableText);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    auto wait = kHttpsPollInterval;
    if (watch.timer) {
      wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*watch.timer - now), std::chrono::milliseconds(0),
                        kHttpsPollInterval);
    }
    std::vector<pollfd> sockets = watch.sockets;
    const int ready = ::poll(sockets.data(), sockets.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return fail(ErrorKind::io, kClientUnavailableText);
    pieces_before_step = exchange.pieces_taken;
    bool stepped = false;
    for (const pollfd& watched : sockets) {
      // An earlier step may have closed this socket.
      const bool still_watched = std::any_of(watch.sockets.begin(), watch.sockets.end(),
                                             [&watched](const pollfd& socket) { return socket.fd == watched.fd; });
      if (const int bits = select_bits(watched); ready > 0 && bits != 0 && still_watched) {
        if (!step(watched.fd, bits)) return fail(ErrorKind::io, kClientUnavailableText);
        stepped = true;
      }
    }
    if (!stepped || (watch.timer && *watch.timer <= std::chrono::steady_clock::now())) {
      if (!step(CURL_SOCKET_TIMEOUT, 0)) return fail(ErrorKind::io, kClientUnavailableText);
    }
    // Bytes held by TLS through a quiet interval may be whole records whose
    // reading gave no header or body piece (a record of TLS's own): one more
    // look bounds such a wait to one interval instead of the server's timeout.
    if (!stepped && running > 0 && tls_bytes_held(curl) && watch.sockets.size() == 1) {
      if (!step(watch.sockets.front().fd, CURL_CSELECT_IN)) return fail(ErrorKind::io, kClientUnavailableText);
    }
  }
  CURLcode code = CURLE_OK;
  int queued = 0;
  while (const CURLMsg* message = ::curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
  }
  if (exchange.stopped) return HttpsOutcome::stopped;
  if (exchange.too_many_headers) return fail(ErrorKind::invalid, kTooManyHeadersText);
  if (code != CURLE_OK) {
    long os_error = 0;
    ::curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
    return fail(kind_of(code, os_error), client_error_text(code, error_detail), static_cast<int>(os_error));
  }
  return HttpsOutcome::completed;
}

}  // namespace quillet::platform
