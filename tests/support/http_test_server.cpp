/*
 * Serves fixed answers over plain HTTP on a loopback port and logs each path requested by GET. The
 * constructor binds, starts a listening thread and waits for it; the destructor stops and joins
 * it. Tests change answers while the server runs, so one mutex guards both the answers and the
 * log.
 */
#include "support/http_test_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace quillet::test {
namespace {

constexpr std::chrono::seconds kStartLimit{10};

}  // namespace

struct HttpTestServer::Server {
  httplib::Server http;
};

HttpTestServer::HttpTestServer() : server_(std::make_unique<Server>()) {
  httplib::Server& http = server_->http;
  http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // A path with no answer set gets this 404 and is still logged.
    FixedAnswer answer{404, {}, "not served"};
    {
      std::lock_guard lock(mutex_);
      requested_.push_back(request.path);
      // Copied out so the response is built without the lock.
      if (auto found = answers_.find(request.path); found != answers_.end()) answer = found->second;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, "application/pkix-crl");
  });
  const int port = http.bind_to_any_port("127.0.0.1");
  // Thrown before the thread starts, so none is left unjoined.
  if (port <= 0) throw std::runtime_error("the test HTTP server could not bind");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([&http] { http.listen_after_bind(); });
  const auto give_up = std::chrono::steady_clock::now() + kStartLimit;
  // Checks every 5 ms, for 10 seconds at most.
  while (!http.is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

HttpTestServer::~HttpTestServer() {
  // Listening returns only after the stop, so joining first would hang.
  server_->http.stop();
  thread_.join();
}

void HttpTestServer::serve(const std::string& path, FixedAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

void HttpTestServer::stop_serving(const std::string& path) {
  std::lock_guard lock(mutex_);
  answers_.erase(path);
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpTestServer::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

}  // namespace quillet::test
