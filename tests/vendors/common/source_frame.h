#pragma once

// The frame a driver source's operations are tested in, without the engine: the application-data
// folder, clock and identifiers the host lends, the host itself kept in memory, and for a source's
// reviewed downloads the package library's machine root, the local HTTPS server under the
// makers' host names and the vendor transfer over it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/source_registrations.h"
#include "base/clock.h"
#include "package_library/library_harness.h"
#include "support/counting_uuids.h"
#include "support/fake_source_host.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "vendors/common/vendor_transfer_services.h"

namespace quillet::vendors::test_support {

// Where the machine's clock starts.
inline constexpr std::uint64_t kSourceStartTime = 1'700'000'000;

// The application-data folder, clock and identifiers of the machine, which the host lends a source
// (and which an engine opens over where a test follows the engine's road to a source).
struct SourceMachine {
  SourceMachine() { std::filesystem::create_directories(app_dir()); }
  std::filesystem::path app_dir() const { return folder.path() / "app"; }

  test::TempFolder folder;
  base::ManualClock clock{kSourceStartTime};
  test::CountingUuids uuids;
};

// A source's reviewed downloads through its seam: the host over the machine, the makers' pages and
// packages answered by the local server, the packages signed by the test authority, and the vendor
// transfer with the source's own checks of a bundle's members.
class SourceDownloadFrame : public package_library::LibraryHarness {
 protected:
  explicit SourceDownloadFrame(std::vector<std::unique_ptr<TransferChecks>> checks = {})
      : vendor_(network_, app::product_package_sources(), std::move(checks)) {}

 public:
  // Public, since the tables of cases change the fixture through a reference to it.

  // Answers `path` with the page `body`.
  void serve(std::string_view path, std::string body) {
    server_.script(std::string(path), test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)});
  }
  // How many times the server was asked for `path`.
  std::size_t requests_for(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path ? 1 : 0;
    return count;
  }
  std::filesystem::path vendor_library() const { return machine_.app_dir() / "vendor-packages"; }
  test::FakeSourceHost& host() { return host_; }

  SourceMachine machine_;
  test::FakeSourceHost host_{machine_.app_dir(), machine_.clock, machine_.uuids};
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  OfficialVendorServices vendor_;
};

}  // namespace quillet::vendors::test_support
