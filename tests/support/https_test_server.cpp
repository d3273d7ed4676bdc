#include "support/https_test_server.h"

#include <httplib.h>
#include <stdlib.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// A server certificate is valid from a little before it is made, for two days.
constexpr long kBackdateSeconds = 3'600;
constexpr long kValiditySeconds = 2 * 86'400;

// How long the server waits for a test's stop before it gives up on a stalled answer.
constexpr std::chrono::seconds kLongestStall{60};
constexpr std::chrono::seconds kStartLimit{10};

// The name a connection that names no host (one to an address) is answered for.
constexpr std::string_view kLoopbackName = "127.0.0.1";

struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test certificate command failed: " + command);
  }
}

template <typename T, typename Read>
T read_pem(const std::string& pem, Read read) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) throw std::runtime_error("the test authority could not read a PEM text");
  T value(read(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!value) throw std::runtime_error("the test authority could not read a PEM text");
  return value;
}

bool is_address(std::string_view host) {
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// A test certificate authority made once per test program with the openssl tool and kept in
// memory only. It signs a server certificate for exactly the host name a connection asks for, the
// first time one does, so the server answers whichever real host a test's client reaches and no
// list of them is kept beside it.
class TestAuthority {
 public:
  static TestAuthority& shared() {
    static TestAuthority authority;
    return authority;
  }

  const std::string& certificate_pem() const { return certificate_pem_; }
  EVP_PKEY* server_key() const { return server_key_.get(); }

  // The server certificate for `host` (lower case), made on its first use.
  X509* certificate_for(const std::string& host) {
    std::lock_guard lock(mutex_);
    Certificate& held = signed_[host];
    if (!held) held = sign(host);
    return held.get();
  }

 private:
  // Made in a private scratch folder that is removed, the authority's key file with it, before
  // anything is signed.
  TestAuthority() {
    const TempFolder scratch("quillet-test-ca-");
    const std::string at = scratch.path().string() + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + ec + " -keyout " + at + "ca.key -out " + at +
        "ca.pem -days 2 -subj '/CN=Quillet Test Authority' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " + at + "server.key");
    certificate_pem_ = read_file(scratch.path() / "ca.pem");
    certificate_ = read_pem<Certificate>(certificate_pem_, PEM_read_bio_X509);
    key_ = read_pem<Key>(read_file(scratch.path() / "ca.key"), PEM_read_bio_PrivateKey);
    server_key_ = read_pem<Key>(read_file(scratch.path() / "server.key"), PEM_read_bio_PrivateKey);
  }

  void add_extension(X509* certificate, int nid, const std::string& value) const {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate_.get(), certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
      throw std::runtime_error("the test authority could not add the extension " + value);
    }
    X509_EXTENSION_free(extension);
  }

  Certificate sign(const std::string& host) {
    Certificate certificate(X509_new());
    X509* made = certificate.get();
    const std::string name = host.empty() ? std::string(kLoopbackName) : host;
    const bool ok = made != nullptr && X509_set_version(made, 2) == 1 &&
                    ASN1_INTEGER_set(X509_get_serialNumber(made), ++serial_) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(made), -kBackdateSeconds) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(made), kValiditySeconds) != nullptr &&
                    X509_set_pubkey(made, server_key_.get()) == 1 &&
                    X509_NAME_add_entry_by_txt(X509_get_subject_name(made), "CN", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0) == 1 &&
                    X509_set_issuer_name(made, X509_get_subject_name(certificate_.get())) == 1;
    if (!ok) throw std::runtime_error("the test authority could not make a certificate for " + name);
    add_extension(made, NID_subject_alt_name, (is_address(name) ? "IP:" : "DNS:") + name);
    add_extension(made, NID_basic_constraints, "CA:FALSE");
    add_extension(made, NID_ext_key_usage, "serverAuth");
    add_extension(made, NID_subject_key_identifier, "hash");
    add_extension(made, NID_authority_key_identifier, "keyid:always");
    if (X509_sign(made, key_.get(), EVP_sha256()) <= 0) {
      throw std::runtime_error("the test authority could not sign a certificate for " + name);
    }
    return certificate;
  }

  std::string certificate_pem_;
  Certificate certificate_;
  Key key_;
  Key server_key_;
  std::mutex mutex_;
  long serial_ = 0;
  std::map<std::string, Certificate> signed_;
};

// Answers each connection with the certificate of the host name it asks for; one that names none
// keeps the loopback address's.
int choose_certificate(SSL* connection, int*, void*) {
  const char* asked = SSL_get_servername(connection, TLSEXT_NAMETYPE_host_name);
  if (asked == nullptr) return SSL_TLSEXT_ERR_OK;
  std::string host = asked;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  TestAuthority& authority = TestAuthority::shared();
  if (SSL_use_certificate(connection, authority.certificate_for(host)) != 1 ||
      SSL_use_PrivateKey(connection, authority.server_key()) != 1) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  return SSL_TLSEXT_ERR_OK;
}

// Writes the authority's certificate into the server's own folder and answers its file.
fs::path write_authority(const fs::path& folder) {
  write_file(folder / "ca.pem", TestAuthority::shared().certificate_pem());
  return folder / "ca.pem";
}

}  // namespace

struct HttpsTestServer::Server {
  Server()
      : https(TestAuthority::shared().certificate_for(std::string(kLoopbackName)),
              TestAuthority::shared().server_key()) {
    SSL_CTX_set_tlsext_servername_callback(https.ssl_context(), choose_certificate);
  }
  httplib::SSLServer https;
};

HttpsTestServer::HttpsTestServer()
    : ca_file_(write_authority(certificate_folder_.path())), server_(std::make_unique<Server>()) {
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
