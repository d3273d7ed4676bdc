#pragma once

// The update catalog's site as the catalog tests reach it: the real host name
// resolved to a public address, every connection routed to the local HTTPS
// test server, and the test authority trusted. Test-only.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_web/catalog_transport.h"
#include "support/https_test_server.h"

namespace quillet::test {

class LocalCatalogSite {
 public:
  explicit LocalCatalogSite(const HttpsTestServer& server)
      : ca_file_(server.ca_file()), state_(std::make_shared<State>()) {
    state_->port = server.port();
  }

  catalog_web::CatalogSite site() const {
    return catalog_web::CatalogSite{
        .host = std::string(catalog_web::kCatalogHost),
        .lookup = [state = state_](const std::string&) -> Result<std::vector<downloads::Endpoint>> {
          ++state->lookups;
          std::lock_guard lock(state->mutex);
          return state->answer;
        },
        .route =
            [state = state_](const downloads::Endpoint&) {
              std::lock_guard lock(state->mutex);
              if (state->refused > 0) {
                --state->refused;
                return downloads::Endpoint{kLoopback, kClosedPort};
              }
              return downloads::Endpoint{kLoopback, state->port};
            },
        .ca_file = ca_file_};
  }

  int lookups() const { return state_->lookups.load(); }
  // What the name resolver answers from now on.
  void answer(std::vector<downloads::Endpoint> endpoints) {
    std::lock_guard lock(state_->mutex);
    state_->answer = std::move(endpoints);
  }
  // The next `count` connections go to a port where nothing listens.
  void refuse_connections(int count) {
    std::lock_guard lock(state_->mutex);
    state_->refused = count;
  }

 private:
  static inline const platform::IpAddress kLoopback = platform::IpAddress::v4(127, 0, 0, 1);
  static constexpr std::uint16_t kClosedPort = 1;

  struct State {
    std::mutex mutex;
    std::uint16_t port = 0;
    std::atomic<int> lookups{0};
    int refused = 0;
    // A public address outside every refused block; connections to it are routed away.
    std::vector<downloads::Endpoint> answer{downloads::Endpoint{platform::IpAddress::v4(20, 70, 1, 1), 443}};
  };
  std::filesystem::path ca_file_;
  std::shared_ptr<State> state_;
};

inline ScriptedResponse html_answer(std::string body) {
  return ScriptedResponse{.content_type = "text/html; charset=utf-8", .body = std::move(body)};
}

// The first value of a header the server received, empty when none came.
inline std::string header_of(const LoggedRequest& request, std::string_view lower_case_name) {
  for (const auto& [name, value] : request.headers) {
    if (name == lower_case_name) return value;
  }
  return {};
}

}  // namespace quillet::test
