// Catalog searches against the local HTTPS test server, on the real clock and
// sleeper, from a fresh search pacer each time. Twenty search requests may
// start at once and then one every 100 milliseconds: N requests cannot end
// before (N - 20) x 100 ms, the pacing floor.
//
// A 40-page search of one query is meant to finish within 5% of its floor
// (floor_ratio at most 1.05), so that connections, reading and parsing hide
// behind the pacing. The hardware catalog search of a 300-device PC, with its
// depth rounds, discovery workers and detail prefetch, is meant to finish
// within 10% of the floor of the search requests it sent (floor_ratio at most
// 1.10); peak_threads is the most threads the process had meanwhile.
//
// Measured 2026-12-14 (release, 8 cores shared, load average 17 to 22): the
// 40-page search 2,003 ms against a 2.0 s floor (floor_ratio 1.001); the
// 300-device search 960 queries, 765 search requests, 74.8 s against a 74.5 s
// floor (floor_ratio 1.003), peak_threads 52.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "bench_once.h"
#include "catalog_web/catalog_search_support.h"
#include "catalog_web/hardware_catalog.h"
#include "catalog_web/hardware_catalog_search.h"
#include "support/catalog_pages.h"
#include "support/catalog_site.h"
#include "support/https_test_server.h"

namespace {

using namespace quillet;
using namespace std::chrono_literals;

constexpr std::string_view kQuery = "PCI\\VEN_8086&DEV_15F3";
constexpr std::uint32_t kTotal = 1'000;
constexpr std::uint32_t kPages = 40;
constexpr auto kPacingFloor = (kPages - catalog_web::kSearchPacerBurst) * catalog_web::kSearchPacerInterval;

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
    catalog_web::CatalogTransport transport(local.site(), clock, sleeper);
    std::atomic<bool> throttled{false};
    const auto started = std::chrono::steady_clock::now();
    auto found = catalog_web::search_catalog(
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

BENCHMARK(BM_FortyPageSearch)->Unit(benchmark::kMillisecond)->Iterations(quillet::bench::iterations(5))->UseRealTime();

const auto kPcDevices = static_cast<std::uint32_t>(quillet::bench::scaled(300));

// A PC of 300 devices on PCI, USB and HD Audio from a handful of vendors, each
// with its hardware IDs from the most specific to the least.
model::Inventory three_hundred_devices() {
  static constexpr std::string_view kPciVendors[] = {"8086", "10DE", "10EC", "1022", "144D", "14E4"};
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  const auto hex4 = [](std::uint32_t value) {
    std::string digits(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) digits[static_cast<std::size_t>(i)] = kHex[value & 0xF];
    return digits;
  };
  model::Inventory inventory{.machine = {.architecture = "x64"}, .scanned_at = 1'750'000'000};
  for (std::uint32_t n = 0; n < kPcDevices; ++n) {
    model::Device device;
    device.name = "Device " + std::to_string(n);
    device.manufacturer = "Maker";
    device.driver_version = "1.0.0.0";
    device.present = true;
    const std::string dev = hex4(0x1000 + n);
    if (n % 3 == 2) {
      const std::string model = "USB\\VID_" + hex4(0x0400 + n % 7) + "&PID_" + dev;
      device.id = model + "\\5&" + dev + "&0&1";
      device.device_class = "USB";
      device.hardware_ids = {model + "&REV_0100", model};
    } else if (n % 10 == 1) {
      const std::string model = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_" + dev + "&SUBSYS_1462" + hex4(n);
      device.id = model + "&REV_1000\\5&" + dev + "&0&0001";
      device.device_class = "MEDIA";
      device.hardware_ids = {model + "&REV_1000", model};
    } else {
      const std::string model = "PCI\\VEN_" + std::string(kPciVendors[n % 6]) + "&DEV_" + dev;
      device.id = model + "&SUBSYS_0000" + hex4(n) + "&REV_01\\4&" + dev + "&0&00E0";
      device.device_class = n % 4 == 0 ? "Net" : "System";
      device.hardware_ids = {model + "&SUBSYS_0000" + hex4(n) + "&REV_01", model + "&SUBSYS_0000" + hex4(n),
                             model + "&CC_020000", model + "&CC_0200"};
    }
    inventory.devices.push_back(std::move(device));
  }
  return inventory;
}

// The most threads the process has had since it started sampling.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
              if (line.starts_with("Threads:")) {
                const int threads = std::stoi(line.substr(8));
                if (threads > peak_.load()) peak_.store(threads);
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  int peak() const { return peak_.load(); }

 private:
  std::atomic<int> peak_{0};
  std::jthread sampler_;
};

// A third of the queries list one driver; the rest find nothing.
test::ScriptedResponse pc_search_answer(const test::LoggedRequest& request) {
  const auto q = request.query.find("q");
  const std::string query = q == request.query.end() ? std::string() : q->second;
  std::uint32_t hash = 0;
  for (const char c : query) hash = hash * 31 + static_cast<unsigned char>(c);
  if (hash % 3 != 0) return test::html_answer(test::catalog_empty_results_page(query));
  model::SearchRow row = test::catalog_search_row(hash % 100'000);
  return test::html_answer(test::catalog_results_page(query, {row}, 1, 1));
}

void BM_ThreeHundredDeviceHardwareSearch(benchmark::State& state) {
  test::HttpsTestServer server;
  server.script("/Search.aspx", pc_search_answer);
  server.script("/ScopedViewInline.aspx", [](const test::LoggedRequest& request) {
    const auto id = request.query.find("updateid");
    return test::html_answer(
        test::catalog_detail_page(test::catalog_driver_detail(id == request.query.end() ? "" : id->second)));
  });
  test::LocalCatalogSite local(server);
  base::SystemWallClock wall;
  base::SystemMonotonicClock clock;
  base::ThreadSleeper sleeper;

  double seconds = 0;
  double floor = 0;
  int peak_threads = 0;
  for (auto _ : state) {
    test::RecordingHost host;
    host.held_inventory = three_hundred_devices();
    catalog_web::CatalogTransport transport(local.site(), clock, sleeper);
    catalog_web::TransportCatalogPages pages(transport);
    catalog_web::HardwareCatalogSearch search(host, pages, catalog_web::SearchClocks{wall, clock, sleeper});
    const std::size_t requests_before = server.requests().size();
    ThreadPeak threads;
    const auto started = std::chrono::steady_clock::now();
    auto searched = search.run_hardware_catalog_search(true);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    peak_threads = std::max(peak_threads, threads.peak());
    if (!searched || searched->failed_query_count != 0) {
      state.SkipWithError(searched ? "a query failed" : searched.error().text.c_str());
      break;
    }
    const std::vector<test::LoggedRequest> requests = server.requests();
    std::size_t sent = 0;
    for (std::size_t i = requests_before; i < requests.size(); ++i) sent += requests[i].path == "/Search.aspx" ? 1 : 0;
    const std::size_t paced = sent > catalog_web::kSearchPacerBurst ? sent - catalog_web::kSearchPacerBurst : 0;
    floor += std::chrono::duration<double>(catalog_web::kSearchPacerInterval).count() * static_cast<double>(paced);
    state.counters["search_requests"] = static_cast<double>(sent);
    state.counters["queries"] = static_cast<double>(searched->query_count);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["pacing_floor_s"] = floor / iterations;
  state.counters["floor_ratio"] = seconds / floor;
  state.counters["peak_threads"] = peak_threads;
}

BENCHMARK(BM_ThreeHundredDeviceHardwareSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
