// NVIDIA's offer lookup for a PC with one GeForce GPU against the local HTTPS
// test server the vendor tests use: the lookup lists, the driver query and the
// offer rules, four requests over fresh connections. The anchor is the same
// four requests asked bare through the lookup's own metadata fetch, so the
// difference is what the lookup adds to its network time.
//
// Measured 2026-12-28 (release, pinned with its server to one core of a
// 15-core shared AMD EPYC, load average about 40): the lookup 9.2 ms, the
// anchor 9.1 ms; 196 and 193 ms while each answer of the test server still
// waited some 40 ms on Nagle's algorithm.

#include <benchmark/benchmark.h>

#include <string>

#include "base/clock.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/nvidia/nvidia_hosts.h"
#include "vendors/nvidia/nvidia_lookup.h"
#include "vendors/nvidia/nvidia_metadata_fixtures.h"

namespace {

using namespace quillet;
using quillet::vendors::nvidia::hosts::kNvidiaDriverServicePath;
using quillet::vendors::nvidia::hosts::kNvidiaLookupPath;

constexpr std::size_t kRequestsPerLookup = 4;

test::ScriptedResponse text(std::string body) {
  return test::ScriptedResponse{.content_type = "text/plain", .body = std::move(body)};
}

// The GeForce RTX 40 series (127) with its products and Windows 11 (135), as in the vendor tests.
void script_nvidia(test::HttpsTestServer& server) {
  using vendors::nvidia::testing_support::driver_answer;
  using vendors::nvidia::testing_support::lookup_list;
  server.script(std::string(kNvidiaLookupPath), [](const test::LoggedRequest& request) {
    const auto type = request.query.find("TypeID");
    const std::string id = type == request.query.end() ? std::string() : type->second;
    if (id == "2") return text(lookup_list({{"GeForce%20RTX%2040%20Series", "127"}}));
    if (id == "3") return text(lookup_list({{"GeForce%20RTX%204090", "1022"}, {"GeForce%20RTX%204080", "1023"}}));
    return text(lookup_list({{"Windows%2010%2064-bit", "57"}, {"Windows%2011", "135"}}));
  });
  server.script(std::string(kNvidiaDriverServicePath),
                [](const test::LoggedRequest&) { return text(driver_answer(127, 1022, 135).dump()); });
}

void BM_NvidiaOfferLookup(benchmark::State& state) {
  test::HttpsTestServer server;
  script_nvidia(server);
  const test::TestNetworkPolicy network(server);
  base::ManualClock clock(1'700'000'000);
  const vendors::nvidia::NvidiaLookupServices services{.network = network, .clock = clock};
  const model::Inventory inventory =
      vendors::nvidia::testing_support::make_inventory({vendors::nvidia::testing_support::make_gpu()});
  for (auto _ : state) {
    const vendors::nvidia::NvidiaLookup lookup = vendors::nvidia::lookup_nvidia_driver(inventory, services);
    if (lookup.offers.size() != 1) {
      state.SkipWithError(lookup.sources.empty() ? "no source status" : lookup.sources[0].message.c_str());
      return;
    }
    benchmark::DoNotOptimize(lookup);
  }
  state.counters["requests"] = static_cast<double>(server.requests().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NvidiaOfferLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: four metadata requests, each over a fresh cache.
void BM_AnchorFourMetadataRequests(benchmark::State& state) {
  test::HttpsTestServer server;
  script_nvidia(server);
  const test::TestNetworkPolicy network(server);
  base::ManualClock clock(1'700'000'000);
  const vendors::nvidia::NvidiaLookupServices services{.network = network, .clock = clock};
  const std::string address = "https://" + std::string(vendors::nvidia::hosts::kNvidiaWebHost) +
                              std::string(kNvidiaLookupPath) + "?TypeID=2&ParentID=1";
  for (auto _ : state) {
    for (std::size_t i = 0; i < kRequestsPerLookup; ++i) {
      vendors::nvidia::NvidiaMetadataCache cache;
      auto body = vendors::nvidia::fetch_cached_nvidia_metadata(cache, address, services);
      if (!body) {
        state.SkipWithError(body.error().text.c_str());
        return;
      }
      benchmark::DoNotOptimize(body);
    }
  }
  state.SetLabel("anchor");
}
BENCHMARK(BM_AnchorFourMetadataRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
