// Intel's offer lookup for a PC with one Intel Wi-Fi card against the local
// HTTPS test server the vendor tests use: the catalog archive fetched, its
// three members read and the card matched to its package, one request over a
// fresh connection. The anchor is the same request asked bare through the
// shared official metadata fetch and its bounded body read, so the difference
// is what the lookup adds to its network time.
//
// Measured 2026-12-28 (release, pinned with its server to one core of a
// 15-core shared AMD EPYC, load average about 40): the lookup 2.5 ms, the
// anchor 2.3 ms. Until the test server answered without Nagle's algorithm,
// each answer waited some 40 ms for a delayed acknowledgement: 48 to 50 ms both.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "downloads/official_metadata.h"
#include "formats/url.h"
#include "json/record.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/intel/intel_fixtures.h"
#include "vendors/intel/intel_hosts.h"
#include "vendors/intel/intel_updates.h"

namespace {

using namespace quillet;
using quillet::vendors::intel::hosts::kIntelCatalogPath;

constexpr std::size_t kRequestsPerLookup = 1;

// The Windows 11 catalog with the one Wi-Fi package, as in the vendor tests.
void script_intel(test::HttpsTestServer& server) {
  const std::string archive = test::intel::catalog_archive(test::intel::catalog_meta(), test::intel::os_list(),
                                                           nlohmann::json::array({test::intel::wifi_configuration()}));
  server.script(std::string(kIntelCatalogPath),
                [archive](const test::LoggedRequest&) { return test::ScriptedResponse{.body = archive}; });
}

void BM_IntelOfferLookup(benchmark::State& state) {
  test::HttpsTestServer server;
  script_intel(server);
  const test::TestNetworkPolicy network(server);
  base::ManualClock clock(1'800'000'000);
  const vendors::intel::IntelCheckServices services{.network = network, .clock = clock};
  const model::Inventory inventory = test::intel::inventory_of({test::intel::wifi_card()});
  for (auto _ : state) {
    const vendors::intel::IntelCheck check = vendors::intel::evaluate_official_vendor_metadata(inventory, services);
    if (check.offers.size() != 1) {
      state.SkipWithError(check.statuses.empty() ? "no source status" : check.statuses[0].message.c_str());
      return;
    }
    benchmark::DoNotOptimize(check);
  }
  state.counters["requests"] = static_cast<double>(server.requests().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IntelOfferLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the catalog request with its whole body read, nothing made of it.
void BM_AnchorOneCatalogRequest(benchmark::State& state) {
  test::HttpsTestServer server;
  script_intel(server);
  const test::TestNetworkPolicy network(server);
  const auto url = formats::parse_absolute_url("https://" + std::string(vendors::intel::hosts::kIntelDsaDataHost) +
                                               std::string(kIntelCatalogPath));
  if (!url) {
    state.SkipWithError(url.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < kRequestsPerLookup; ++i) {
      auto response = downloads::fetch_official_metadata(*url, vendors::intel::kIntelCatalogTimeouts, network);
      if (!response) {
        state.SkipWithError(response.error().text.c_str());
        return;
      }
      auto body = downloads::read_official_body(**response, vendors::intel::kMaxIntelCatalogBytes);
      if (!body) {
        state.SkipWithError(body.error().text.c_str());
        return;
      }
      benchmark::DoNotOptimize(body);
    }
  }
  state.SetLabel("anchor");
}
BENCHMARK(BM_AnchorOneCatalogRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
