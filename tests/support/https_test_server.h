#pragma once

// One real HTTPS server on 127.0.0.1 for the download tests: an ephemeral port,
// a certificate for each real host name a test's client asks for, signed on
// first use by a test authority made at test time, and per-path scripted
// answers, including the misbehaviours of a broken or hostile server. It logs
// each request and stops with its owner.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace quillet::test {

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  // Empty sends no Content-Type at all.
  std::string content_type = "application/octet-stream";
  // The body is `body` repeated `repeat` times.
  std::string body{};
  std::uint64_t repeat = 1;
  // Sent in chunks without a Content-Length.
  bool chunked = false;
  // A Content-Length other than the body's length; the connection closes when
  // the body runs out.
  std::optional<std::uint64_t> announced_length{};
  // The connection closes after this many body bytes.
  std::optional<std::uint64_t> close_after{};
  // Waits this long before the first body byte (cut short when the server stops).
  std::chrono::milliseconds stall{0};
};

struct LoggedRequest {
  std::string method{};
  std::string path{};
  std::string host{};
  std::string user_agent{};
  std::string accept_encoding{};
  // Every header in the order received, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The query pairs, decoded.
  std::multimap<std::string, std::string> query{};
  std::string body{};
  // The client's side of the connection: equal ports mean a reused connection.
  int remote_port = 0;
};

class HttpsTestServer {
 public:
  HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;
  ~HttpsTestServer();

  // The answer to every later GET or POST for `path`; other paths answer 404.
  void script(const std::string& path, ScriptedResponse response);
  // The answer chosen for each request, called on the server's threads.
  using Answer = std::function<ScriptedResponse(const LoggedRequest&)>;
  // A template, so that a braced response list never weighs a conversion to a function: clang
  // then instantiates std::function's constructor on it, and that is a hard error.
  template <typename Choose>
  requires std::is_invocable_r_v<ScriptedResponse, Choose&, const LoggedRequest&>
  void script(const std::string& path, Choose choose) { script_answer(path, Answer(std::move(choose))); }
  std::uint16_t port() const { return port_; }
  // The authority's certificate for clients to trust; it lasts as long as the server.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::vector<LoggedRequest> requests() const;

 private:
  void script_answer(const std::string& path, Answer answer);
  struct Server;

  // The server's certificate files, in a private folder that goes with the
  // server; made before the server and removed after it.
  TempFolder certificate_folder_{"quillet-test-ca-"};
  std::filesystem::path ca_file_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, Answer> scripts_;
  std::vector<LoggedRequest> requests_;
  std::thread thread_;
};

}  // namespace quillet::test
