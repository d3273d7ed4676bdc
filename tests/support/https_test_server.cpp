#include "support/https_test_server.h"

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// The real names the download and catalog tests connect to.
constexpr const char* kServerNames =
    "DNS:dl.dell.com,DNS:ftp.hp.com,DNS:ftp.ext.hp.com,DNS:drivers.amd.com,DNS:downloadmirror.intel.com,"
    "DNS:us.download.nvidia.com,DNS:international.download.nvidia.com,DNS:download.nvidia.com,"
    "DNS:download.lenovo.com,DNS:www.catalog.update.microsoft.com,DNS:catalog.s.download.windowsupdate.com,"
    "DNS:www.nvidia.com,DNS:gfwsl.geforce.com"
    // AMD's web site: the chipset and graphics pages.
    ",DNS:www.amd.com"
    // Intel's driver-support data and web site.
    ",DNS:dsadata.intel.com,DNS:www.intel.com"
    // Micro-Star's board driver downloads and their mirror.
    ",DNS:download.msi.com,DNS:download-2.msi.com"
    // The deployment catalogs of Dell and HP.
    ",DNS:downloads.dell.com,DNS:hpia.hpcloud.hp.com"
    // The application updater's two release endpoints and the release host's file store.
    ",DNS:download.velmora.com,DNS:github.com,DNS:objects.githubusercontent.com"
    // The revocation-list addresses that test certificates name by the loopback address itself.
    ",IP:127.0.0.1";

// How long the server waits for a test's stop before it gives up on a stalled answer.
constexpr std::chrono::seconds kLongestStall{60};
constexpr std::chrono::seconds kStartLimit{10};

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test certificate command failed: " + command);
  }
}

// Made in a private scratch folder that is removed, the authority's key with
// it, before the certificates are used.
TestCertificates make_certificates() {
  const TempFolder scratch("quillet-test-ca-");
  const fs::path& folder = scratch.path();
  const std::string at = folder.string() + "/";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509" + ec + " -keyout " + at + "ca.key -out " + at +
      "ca.pem -days 2 -subj '/CN=Quillet Test Authority' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req" + ec + " -keyout " + at + "server.key -out " + at + "server.csr -subj '/CN=dl.dell.com'");
  std::ofstream(folder / "server.ext") << "subjectAltName=" << kServerNames
                                       << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  run("openssl x509 -req -in " + at + "server.csr -CA " + at + "ca.pem -CAkey " + at + "ca.key -CAcreateserial -out " +
      at + "server.pem -days 2 -extfile " + at + "server.ext");
  return TestCertificates{read_file(folder / "ca.pem"), read_file(folder / "server.pem"),
                          read_file(folder / "server.key")};
}

// Writes the shared certificates into the server's own folder and answers the
// authority's file.
fs::path write_certificates(const fs::path& folder) {
  const TestCertificates& certificates = TestCertificates::shared();
  write_file(folder / "ca.pem", certificates.ca_certificate);
  write_file(folder / "server.pem", certificates.server_certificate);
  write_file(folder / "server.key", certificates.server_key);
  return folder / "ca.pem";
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
  static const TestCertificates certificates = make_certificates();
  return certificates;
}

struct HttpsTestServer::Server {
  Server(const fs::path& certificate, const fs::path& key) : https(certificate.c_str(), key.c_str()) {}
  httplib::SSLServer https;
};

HttpsTestServer::HttpsTestServer()
    : ca_file_(write_certificates(certificate_folder_.path())),
      server_(std::make_unique<Server>(certificate_folder_.path() / "server.pem",
                                       certificate_folder_.path() / "server.key")) {
  httplib::SSLServer& https = server_->https;
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    LoggedRequest logged{request.method, request.path, request.get_header_value("Host"),
                         request.get_header_value("User-Agent"), request.get_header_value("Accept-Encoding")};
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // The library files the connection's addresses among the headers.
      if (lower == "local_addr" || lower == "local_port" || lower == "remote_addr" || lower == "remote_port") continue;
      logged.headers.emplace_back(std::move(lower), value);
    }
    logged.query.insert(request.params.begin(), request.params.end());
    logged.body = request.body;
    logged.remote_port = request.remote_port;
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(logged);
      if (auto found = scripts_.find(request.path); found != scripts_.end()) answer = found->second;
    }
    if (!answer) {
      response.status = 404;
      response.set_content("not scripted", "text/plain");
      return;
    }
    const auto script = std::make_shared<const ScriptedResponse>(answer(logged));
    response.status = script->status;
    for (const auto& [name, value] : script->headers) response.set_header(name, value);
    const std::uint64_t length = script->body.size() * script->repeat;
    const std::uint64_t sent_limit = std::min(length, script->close_after.value_or(length));
    // Hands out the body from `offset`, cut at the closing point; false closes the connection.
    auto send = [this, script, sent_limit, length](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0 && script->stall.count() > 0) {
        std::unique_lock lock(mutex_);
        stopping_changed_.wait_for(lock, std::min<std::chrono::milliseconds>(script->stall, kLongestStall),
                                   [this] { return stopping_; });
        if (stopping_) return false;
      }
      if (offset >= sent_limit) {
        if (offset >= length && script->chunked) sink.done();
        return offset >= length && script->chunked;
      }
      const std::string& body = script->body;
      const std::size_t at = offset % body.size();
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(body.size() - at, sent_limit - offset));
      return sink.write(body.data() + at, size);
    };
    if (script->chunked) {
      response.set_chunked_content_provider(script->content_type, send);
    } else if (length == 0 && !script->announced_length) {
      response.set_content("", script->content_type);
    } else {
      response.set_content_provider(
          static_cast<std::size_t>(script->announced_length.value_or(length)), script->content_type,
          [send](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send(offset, sink); });
    }
    // The library always names a type; an answer scripted without one goes without.
    if (script->content_type.empty()) response.headers.erase("Content-Type");
  };
  // An answer goes out as two writes, its head and then its body. With Nagle's algorithm the body
  // waits for the client to acknowledge the head, which a client's delayed acknowledgement holds
  // back some 40 ms: every answer paid that stall, more than the work of the requests it served.
  // Accepted sockets take the option from the listening one.
  https.set_tcp_nodelay(true);
  https.Get(".*", handler);
  https.Post(".*", handler);
  const int port = https.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the test HTTPS server could not bind");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([&https] { https.listen_after_bind(); });
  const auto give_up = std::chrono::steady_clock::now() + kStartLimit;
  while (!https.is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->https.stop();
  thread_.join();
}

void HttpsTestServer::script(const std::string& path, ScriptedResponse response) {
  script_answer(path, [response = std::move(response)](const LoggedRequest&) { return response; });
}

void HttpsTestServer::script_answer(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(answer);
}

std::vector<LoggedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quillet::test
