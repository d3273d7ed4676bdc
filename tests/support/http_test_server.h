#pragma once

// One plain HTTP server on 127.0.0.1, for what travels without TLS as on
// Windows, such as the revocation lists that certificates name: an ephemeral
// port, fixed answers by path that a test may change at any time, and a log of
// the paths asked for. It stops with its owner.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillet::test {

struct FixedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

class HttpTestServer {
 public:
  HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;
  ~HttpTestServer();

  // The answer to every later GET of `path`; a path never served, or no longer, answers 404.
  void serve(const std::string& path, FixedAnswer answer);
  void serve(const std::string& path, std::string body) { serve(path, FixedAnswer{200, {}, std::move(body)}); }
  void stop_serving(const std::string& path);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(const std::string& path) const;
  // Every path asked for so far, in order.
  std::vector<std::string> requested() const;

 private:
  struct Server;

  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, FixedAnswer> answers_;
  std::vector<std::string> requested_;
  std::thread thread_;
};

}  // namespace quillet::test
