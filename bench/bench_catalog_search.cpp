// A 40-page catalog search against the local HTTPS test server, on the real
// clock and sleeper, from a fresh search pacer each time. Twenty requests may
// start at once and then one every 100 milliseconds, so 40 pages cannot end
// before 2 seconds: the pacing floor. The search is meant to finish within 5%
// of it (floor_ratio at most 1.05), so that connections, reading and parsing
// hide behind the pacing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "catalog/web/hardware_catalog.h"
#include "support/catalog_pages.h"
#include "support/catalog_site.h"
#include "support/https_test_server.h"

namespace {

using namespace quillet;
using namespace std::chrono_literals;

constexpr std::string_view kQuery = "PCI\\VEN_8086&DEV_15F3";
constexpr std::uint32_t kTotal = 1'000;
constexpr std::uint32_t kPages = 40;
constexpr auto kPacingFloor = (kPages - catalog::kSearchPacerBurst) * catalog::kSearchPacerInterval;

void BM_FortyPageSearch(benchmark::State& state) {
  test::HttpsTestServer server;
  std::vector<std::string> pages;
  for (std::uint32_t page = 1; page <= kPages; ++page) {
    pages.push_back(test::catalog_results_page(kQuery, test::catalog_page_rows(kTotal, page), kTotal, page, true));
  }
  server.script("/Search.aspx", [&pages](const test::LoggedRequest& request) {
    const auto p = request.query.find("p");
    const std::size_t index = p == request.query.end() ? 0 : std::stoul(p->second);
    return test::html_answer(pages[index]);
  });
  test::LocalCatalogSite local(server);
  base::SystemMonotonicClock clock;
  base::ThreadSleeper sleeper;
  std::atomic<bool> cancelled{false};

  double seconds = 0;
  for (auto _ : state) {
    catalog::CatalogTransport transport(local.site(), clock, sleeper);
    std::atomic<bool> throttled{false};
    const auto started = std::chrono::steady_clock::now();
    auto found = catalog::search_catalog(
        transport,
        {.query = std::string(kQuery), .deadline = clock.now() + 60s, .cancelled = cancelled, .throttled = throttled});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!found || found->rows.size() != kTotal) {
      state.SkipWithError(found ? "the search ended early" : found.error().text.c_str());
      break;
    }
  }
  const double floor = std::chrono::duration<double>(kPacingFloor).count();
  state.counters["pacing_floor_s"] = floor;
  state.counters["floor_ratio"] = seconds / static_cast<double>(state.iterations()) / floor;
}

BENCHMARK(BM_FortyPageSearch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
