#include "platform/network.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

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
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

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
};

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

std::size_t take_header_line(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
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
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::size_t length = size * count;
  if (!exchange.receiver->on_body(std::as_bytes(std::span(data, length)))) {
    exchange.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

int check_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(context);
  if (exchange.receiver->keep_going()) return 0;
  exchange.stopped = true;
  return 1;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timed_out;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST: return ErrorKind::unavailable;
    default: return ErrorKind::io;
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

std::vector<std::string_view> HttpsResponseHead::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [header, value] : headers) {
    if (base::equal_ignore_ascii_case(header, name)) found.push_back(value);
  }
  return found;
}

Result<HttpsOutcome> https_get(const HttpsRequest& request, HttpsReceiver& receiver) {
  if (!client_library_ready()) return fail(ErrorKind::unavailable, kClientUnavailableText);
  CurlHandle handle(::curl_easy_init());
  if (!handle) return fail(ErrorKind::unavailable, kClientUnavailableText);
  CURL* curl = handle.get();
  Exchange exchange{&request, &receiver, curl};
  char error_detail[CURL_ERROR_SIZE] = {};

  CurlList resolve;
  CurlList connect_to;
  if (!append(resolve, resolve_entry(request.host, request.connect_port, request.pinned_addresses))) {
    return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  if (request.connect_port != 443 &&
      !append(connect_to, request.host + ":443:" + request.host + ":" + std::to_string(request.connect_port))) {
    return fail(ErrorKind::unavailable, kClientUnavailableText);
  }
  // An empty proxy text turns every proxy off, the environment's included.
  bool ready = set(curl, CURLOPT_URL, request.url.c_str()) && set(curl, CURLOPT_PROTOCOLS_STR, "https") &&
               set(curl, CURLOPT_FOLLOWLOCATION, 0L) && set(curl, CURLOPT_PROXY, "") &&
               set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
               set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
               set(curl, CURLOPT_SSL_VERIFYPEER, 1L) && set(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
               set(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L) && set(curl, CURLOPT_NOSIGNAL, 1L) &&
               set(curl, CURLOPT_FORBID_REUSE, 1L) && set(curl, CURLOPT_FRESH_CONNECT, 1L) &&
               set(curl, CURLOPT_USERAGENT, request.user_agent.c_str()) &&
               set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) &&
               set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())) &&
               set(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpsBodyPieceBytes)) &&
               set(curl, CURLOPT_RESOLVE, resolve.get()) && set(curl, CURLOPT_OPENSOCKETFUNCTION, open_pinned_socket) &&
               set(curl, CURLOPT_OPENSOCKETDATA, &exchange) && set(curl, CURLOPT_HEADERFUNCTION, take_header_line) &&
               set(curl, CURLOPT_HEADERDATA, &exchange) && set(curl, CURLOPT_WRITEFUNCTION, take_body) &&
               set(curl, CURLOPT_WRITEDATA, &exchange) && set(curl, CURLOPT_XFERINFOFUNCTION, check_progress) &&
               set(curl, CURLOPT_XFERINFODATA, &exchange) && set(curl, CURLOPT_NOPROGRESS, 0L) &&
               set(curl, CURLOPT_ERRORBUFFER, error_detail);
  if (ready && connect_to) ready = set(curl, CURLOPT_CONNECT_TO, connect_to.get());
  if (ready && !request.ca_file.empty()) ready = set(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!ready) return fail(ErrorKind::unavailable, kClientUnavailableText);

  const CURLcode code = ::curl_easy_perform(curl);
  if (exchange.stopped) return HttpsOutcome::stopped;
  if (exchange.too_many_headers) return fail(ErrorKind::invalid, kTooManyHeadersText);
  if (code != CURLE_OK) return fail(kind_of(code), client_error_text(code, error_detail));
  return HttpsOutcome::completed;
}

}  // namespace quillet::platform
