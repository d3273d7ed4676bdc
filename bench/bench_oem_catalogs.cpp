// Reads about 30 MB of generated Dell-style driver-pack catalogs: four
// catalogs of 5,200 models each, every one under the reader's 8 MiB document
// limit. The goal is more than 100 MB/s of input through the bounded reader and
// the Dell reader together; the bounded reader alone, which builds the whole
// tree, is measured beside it, so what streaming the packs saves shows.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "vendors/oem/oem_catalog_generator.h"
#include "vendors/oem/oem_catalogs.h"
#include "vendors/oem/oem_xml.h"

namespace {

using namespace quillet;

constexpr std::size_t kCatalogs = 4;
constexpr std::size_t kModelsPerCatalog = 5'200;

const std::vector<std::string>& catalogs() {
  static const std::vector<std::string> generated = [] {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < kCatalogs; ++i) {
      all.push_back(test::oem::generated_dell_catalog(i * kModelsPerCatalog, kModelsPerCatalog));
    }
    return all;
  }();
  return generated;
}

std::int64_t total_bytes() {
  std::size_t total = 0;
  for (const std::string& catalog : catalogs()) total += catalog.size();
  return static_cast<std::int64_t>(total);
}

void BM_OemXmlReader(benchmark::State& state) {
  // Generated before the clock starts, whichever benchmark runs first.
  catalogs();
  for (auto _ : state) {
    for (const std::string& catalog : catalogs()) {
      auto root = vendors::oem::read_oem_xml(catalog, vendors::oem::kDellOemXmlTextLimit);
      if (!root) state.SkipWithError(root.error().text.c_str());
      benchmark::DoNotOptimize(root);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_OemXmlReader)->Unit(benchmark::kMillisecond);

void BM_DellCatalogReader(benchmark::State& state) {
  const model::Machine machine{"Dell Inc.",
                               test::oem::generated_dell_model(kModelsPerCatalog + 4'321),
                               std::nullopt,
                               std::nullopt,
                               "Microsoft Windows 11 Pro",
                               22631,
                               "x64"};
  catalogs();
  for (auto _ : state) {
    std::size_t offers = 0;
    for (const std::string& catalog : catalogs()) {
      auto read = vendors::oem::read_dell_driver_pack_catalog(catalog, machine);
      if (!read) state.SkipWithError(read.error().text.c_str());
      offers += read ? read->size() : 0;
    }
    if (offers != 1) state.SkipWithError("The generated catalogs should offer exactly one pack.");
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_DellCatalogReader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
