// Parses a 25-row search results page, a driver's detail page and a download
// dialog with three files, 10,000 times each, and reports pages per second.
// The goal: reading one page costs under 1% of the search pacing interval
// (100 ms), so more than 1,000 pages a second for each kind.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_once.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "support/catalog_pages.h"

namespace {

using namespace quillet;

constexpr std::int64_t kParses = 10'000;
const std::string kQuery = "PCI\\VEN_8086&DEV_15F3";

template <class Parse>
void run(benchmark::State& state, const std::string& page, Parse parse) {
  for (auto _ : state) {
    auto parsed = parse(page);
    if (!parsed) state.SkipWithError(parsed.error().text.c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

void BM_SearchPage(benchmark::State& state) {
  static const std::string page = test::catalog_results_page(kQuery, test::catalog_page_rows(1'000, 3), 1'000, 3);
  run(state, page, [](const std::string& html) { return catalog_readers::parse_catalog_search_page(html, kQuery); });
}
BENCHMARK(BM_SearchPage)->Iterations(quillet::bench::iterations(kParses))->Unit(benchmark::kMicrosecond);

void BM_DetailPage(benchmark::State& state) {
  static const std::string id = test::catalog_update_id(7);
  static const std::string page = test::catalog_detail_page(test::catalog_driver_detail(id));
  run(state, page, [](const std::string& html) { return catalog_readers::parse_catalog_detail_page(html, id); });
}
BENCHMARK(BM_DetailPage)->Iterations(quillet::bench::iterations(kParses))->Unit(benchmark::kMicrosecond);

void BM_DownloadDialog(benchmark::State& state) {
  static const std::string id = test::catalog_update_id(9);
  static const std::string page = test::catalog_download_dialog(test::catalog_download_files(id, 3));
  run(state, page, [](const std::string& html) { return catalog_readers::parse_catalog_download_dialog(html, id); });
}
BENCHMARK(BM_DownloadDialog)->Iterations(quillet::bench::iterations(kParses))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
