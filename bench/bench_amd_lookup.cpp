// AMD's two lookups against the local HTTPS test server the vendor tests use,
// each beside an anchor of the same requests asked bare through the lookup's
// own page fetch, so the difference is what the lookup adds to its network
// time. The graphics offer lookup for the tests' Ryzen 7 9800X3D desktop asks
// both products' driver pages and the release notes they share, three requests;
// the chipset check for the tests' Ryzen 7 7800X3D PC asks the B650 support
// page and the bundle's release notes, two requests.
//
// Measured 2026-12-28 (release, pinned with its server to one core of a
// 15-core shared AMD EPYC, load average about 40): the graphics lookup
// 7.1 ms, its anchor 7.2 ms; the chipset check 6.1 ms, its anchor 5.8 ms.
// Before the test server answered without Nagle's algorithm each answer waited
// some 40 ms: 143 and 95 ms.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_chipset_inventory.h"
#include "vendors/amd/amd_chipset_pages.h"
#include "vendors/amd/amd_chipset_source.h"
#include "vendors/amd/amd_graphics.h"
#include "vendors/amd/amd_graphics_fixtures.h"
#include "vendors/amd/amd_graphics_pages.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_pages.h"

namespace {

using namespace quillet;
using quillet::vendors::amd::hosts::kAmdWebRoot;
namespace graphics_fx = quillet::vendors::amd::test_fixtures;
namespace chipset_fx = quillet::vendors::amd::testing_support;

test::ScriptedResponse html(std::string body) {
  return test::ScriptedResponse{.content_type = "text/html", .body = std::move(body)};
}

std::string amd_address(std::string_view path) { return std::string(kAmdWebRoot) + std::string(path); }

// Both products' driver pages name release 25.8.1, whose notes they share, as in the vendor tests.
void script_amd_graphics(test::HttpsTestServer& server) {
  server.script(std::string(graphics_fx::kRadeonPagePath),
                html(graphics_fx::product_page("AMD Radeon RX 7600", graphics_fx::article({}))));
  server.script(std::string(graphics_fx::kRyzenPagePath),
                html(graphics_fx::product_page("AMD Ryzen 7 9800X3D", graphics_fx::article({}))));
  server.script(std::string(graphics_fx::kNotesPath), html(graphics_fx::release_notes()));
}

// The B650 support page listing bundle 7.01.08.129 and that bundle's release notes, as in the vendor tests.
void script_amd_chipset(test::HttpsTestServer& server) {
  const auto page = [](std::string body) {
    return test::ScriptedResponse{.content_type = "text/html; charset=utf-8", .body = std::move(body)};
  };
  server.script(std::string(chipset_fx::kSupportPath), page(chipset_fx::support_page()));
  server.script(std::string(chipset_fx::kNotesPath), page(chipset_fx::release_notes()));
}

double requests_per_iteration(const test::HttpsTestServer& server, const benchmark::State& state) {
  return static_cast<double>(server.requests().size()) / static_cast<double>(state.iterations());
}

// Runs `check` once an iteration; `found` tells a check that found what the
// vendor tests expect, as a lookup that failed would time only its refusal.
template <typename Check, typename Found>
void time_check(benchmark::State& state, const test::HttpsTestServer& server, Check check, Found found) {
  for (auto _ : state) {
    const auto result = check();
    if (!found(result)) {
      state.SkipWithError(result.statuses.empty() ? "no source status" : result.statuses[0].message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["requests"] = requests_per_iteration(server, state);
}

// The anchor: each of the check's pages asked once an iteration through `fetch`, without a page cache.
template <std::size_t N, typename Fetch>
void time_bare_pages(benchmark::State& state, const test::HttpsTestServer& server,
                     const std::array<std::string, N>& addresses, Fetch fetch) {
  for (auto _ : state) {
    for (const std::string& address : addresses) {
      auto body = fetch(address);
      if (!body) {
        state.SkipWithError(body.error().text.c_str());
        return;
      }
      benchmark::DoNotOptimize(body);
    }
  }
  state.counters["requests"] = requests_per_iteration(server, state);
  state.SetLabel("anchor");
}

void BM_AmdGraphicsOfferLookup(benchmark::State& state) {
  test::HttpsTestServer server;
  script_amd_graphics(server);
  const test::TestNetworkPolicy network(server);
  base::ManualClock clock(1'760'000'000);
  const vendors::amd::AmdGraphicsServices services{.network = network, .clock = clock};
  const model::Inventory inventory = graphics_fx::desktop_inventory();
  time_check(
      state, server, [&] { return vendors::amd::read_amd_graphics_page(inventory, services); },
      // The integrated graphics and the RX 7600 each get the recommended package.
      [](const vendors::amd::AmdGraphicsCheck& check) { return check.offers.size() == 2 && check.package; });
}
BENCHMARK(BM_AmdGraphicsOfferLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorThreeGraphicsPageRequests(benchmark::State& state) {
  test::HttpsTestServer server;
  script_amd_graphics(server);
  const test::TestNetworkPolicy network(server);
  const std::array<std::string, 3> addresses{amd_address(graphics_fx::kRyzenPagePath),
                                             amd_address(graphics_fx::kRadeonPagePath),
                                             amd_address(graphics_fx::kNotesPath)};
  time_bare_pages(state, server, addresses,
                  [&](const std::string& address) { return vendors::amd::fetch_amd_graphics_page(address, network); });
}
BENCHMARK(BM_AnchorThreeGraphicsPageRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AmdChipsetCheck(benchmark::State& state) {
  test::HttpsTestServer server;
  script_amd_chipset(server);
  const test::TestNetworkPolicy network(server);
  base::ManualClock clock(1'750'000'000);
  const vendors::amd::AmdChipsetServices services{.network = network, .clock = clock};
  const model::Inventory inventory = chipset_fx::ryzen_pc();
  time_check(
      state, server, [&] { return vendors::amd::compare_amd_chipset_components(inventory, services); },
      // The older SMBus device gets the bundle's newer SMBus component.
      [](const vendors::amd::AmdChipsetCheck& check) { return check.offers.size() == 1 && check.bundle; });
}
BENCHMARK(BM_AmdChipsetCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorTwoChipsetPageRequests(benchmark::State& state) {
  test::HttpsTestServer server;
  script_amd_chipset(server);
  const test::TestNetworkPolicy network(server);
  const std::array<std::string, 2> addresses{amd_address(chipset_fx::kSupportPath), std::string(chipset_fx::kNotesUrl)};
  time_bare_pages(state, server, addresses,
                  [&](const std::string& address) { return vendors::amd::fetch_amd_page(address, network); });
}
BENCHMARK(BM_AnchorTwoChipsetPageRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
