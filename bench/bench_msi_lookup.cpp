// Micro-Star's board check for the supported board with its Realtek LAN
// device on an older driver, against the local HTTPS test server the vendor
// tests use: the LAN archive's tail and directory, then its base INF and
// catalog by their exact ranges, six pinned range requests over fresh
// connections, and the catalog's signature checked against the test
// authority. The anchor is the same six ranges asked bare through the check's
// own range read, so the difference is what the check adds to its network time.
//
// Measured 2026-12-28 (the run build, pinned with its server to two cores of a
// 15-core shared AMD EPYC, load average about 15), three runs: the check 21.5
// to 28.0 ms, the anchor 20.0 to 23.4 ms; before the catalog was verified once
// from the bytes held, 41 to 54 ms against 15 to 23 ms. Before the test server
// answered without Nagle's algorithm each answer waited some 40 ms: 299 to 305
// and 283 to 293 ms. Once each signature was verified once for the same bytes and
// key, eleven runs at load 16: the check 17.4 ms at the median, the anchor 15.9 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/linux/standin/machine_root.h"
#include "support/https_test_server.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "support/trust_fixtures.h"
#include "vendors/msi/msi_archive_fixture.h"
#include "vendors/msi/msi_archive_transfer.h"
#include "vendors/msi/msi_board_source.h"

namespace {

using namespace quillet;

constexpr std::size_t kRequestsPerLookup = 6;

// The catalog is only accepted from a machine whose trust store holds the test
// authority, as the vendor tests' harness arranges; checks stage in a folder of their own.
class TrustingMachine {
 public:
  TrustingMachine() {
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine_.path().c_str(), 1);
    ::setenv("TMPDIR", temporary_.path().c_str(), 1);
    test::install_trust_store(machine_.path(), test::TestPki::shared());
  }
  TrustingMachine(const TrustingMachine&) = delete;
  TrustingMachine& operator=(const TrustingMachine&) = delete;
  ~TrustingMachine() {
    ::unsetenv(std::string(platform::kMachineRootVariable).c_str());
    ::unsetenv("TMPDIR");
  }

 private:
  test::TempFolder machine_{"quillet-bench-machine-"};
  test::TempFolder temporary_{"quillet-bench-tmp-"};
};

struct Range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The ranges one check asked for, the tail's suffix range as its absolute bytes.
std::vector<Range> asked_ranges(const std::vector<test::LoggedRequest>& requests, std::uint64_t total) {
  std::vector<Range> ranges;
  for (const test::LoggedRequest& request : requests) {
    for (const auto& [name, value] : request.headers) {
      if (name != "range" || !value.starts_with("bytes=")) continue;
      const std::string bytes = value.substr(6);
      const std::size_t dash = bytes.find('-');
      if (dash == 0) {
        const std::uint64_t length = std::stoull(bytes.substr(1));
        ranges.push_back(length < total ? Range{total - length, length} : Range{0, total});
      } else {
        const std::uint64_t first = std::stoull(bytes.substr(0, dash));
        ranges.push_back(Range{first, std::stoull(bytes.substr(dash + 1)) - first + 1});
      }
    }
  }
  return ranges;
}

// The test server with the LAN archive, on a machine that trusts the test
// authority, and the services the check is given, as the vendor tests arrange.
struct BoardSite {
  const TrustingMachine machine;
  test::HttpsTestServer server;
  test::msi::ArchiveServer archive{server};
  const test::TestNetworkPolicy network{server};
  base::ManualClock clock{test::msi::kNow};
  const vendors::msi::MsiSourceServices services{network, clock};
};

void BM_MsiBoardCheck(benchmark::State& state) {
  BoardSite site;
  const test::HttpsTestServer& server = site.server;
  const model::Inventory inventory = test::msi::board_inventory();
  for (auto _ : state) {
    const vendors::msi::MsiSourceResult result = vendors::msi::check_msi_realtek_source(inventory, site.services);
    if (result.packages.size() != 1) {
      state.SkipWithError(result.statuses.empty() ? "no source status" : result.statuses[0].message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["requests"] = static_cast<double>(server.requests().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MsiBoardCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the ranges of one check, each read alone through a fresh connection.
void BM_AnchorSixRangeRequests(benchmark::State& state) {
  BoardSite site;
  const test::HttpsTestServer& server = site.server;
  if (vendors::msi::check_msi_realtek_source(test::msi::board_inventory(), site.services).packages.size() != 1) {
    state.SkipWithError("the check found no offer to take its ranges from");
    return;
  }
  const std::uint64_t total = test::msi::lan_archive().size();
  const std::vector<Range> ranges = asked_ranges(server.requests(), total);
  if (ranges.size() != kRequestsPerLookup) {
    state.SkipWithError("the check asked for another number of ranges");
    return;
  }
  const std::size_t asked_before = server.requests().size();
  const auto url = vendors::msi::check_msi_package_url(test::msi::kLanUrl);
  if (!url) {
    state.SkipWithError(url.error().text.c_str());
    return;
  }
  auto client = vendors::msi::open_msi_metadata_client(*url, site.network);
  if (!client) {
    state.SkipWithError(client.error().text.c_str());
    return;
  }
  const vendors::msi::MsiArchiveMetadata metadata{
      .client = std::move(*client), .etag = "\"lan-1\"", .total_size = total, .directory_offset = 0, .entries = {}};
  for (auto _ : state) {
    for (const Range& range : ranges) {
      auto body = vendors::msi::read_msi_range(metadata, range.offset, range.length, range.length);
      if (!body) {
        state.SkipWithError(body.error().text.c_str());
        return;
      }
      benchmark::DoNotOptimize(body);
    }
  }
  state.counters["requests"] =
      static_cast<double>(server.requests().size() - asked_before) / static_cast<double>(state.iterations());
  state.SetLabel("anchor");
}
BENCHMARK(BM_AnchorSixRangeRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
