// Reads a generated 8 MiB UTF-16LE driver INF with 5,000 models (three
// decorated Models sections, thousands of registry lines, mixed line ends)
// against a 300-device inventory. The goal is more than 100 MB/s of input for
// the whole reading; the decoding alone is measured beside it, so its share of
// the time shows.

#include <benchmark/benchmark.h>

#include <string>

#include "catalog_readers/inf_reader.h"
#include "formats/inf/inf_lexer.h"
#include "support/inf_generator.h"

namespace {

using namespace quillet;

constexpr std::size_t kInfBytes = 8'300'000;
constexpr int kDevices = 300;

const std::string& generated_inf() {
  static const std::string inf = [] {
    test::GeneratedInfOptions options;
    options.minimum_bytes = kInfBytes;
    return test::generate_inf(options);
  }();
  return inf;
}

const model::Inventory& inventory() {
  static const model::Inventory target = [] {
    model::Inventory inventory;
    inventory.machine.os = "Microsoft Windows 11 Pro";
    inventory.machine.build = 22631;
    inventory.machine.architecture = "x64";
    for (int i = 0; i < kDevices; ++i) {
      model::Device device;
      device.id = "PCI\\VEN_8086&DEV_" + test::generated_hex4(static_cast<unsigned>(i)) + "\\" + std::to_string(i);
      device.device_class = i % 3 == 0 ? "Net" : "System";
      device.hardware_ids = {test::generated_model_id(i * 17), "PCI\\VEN_8086&DEV_" + test::generated_hex4(0x1000 + i)};
      device.provider = "Contoso Ltd.";
      device.driver_version = "2.4.100.0";
      inventory.devices.push_back(std::move(device));
    }
    return inventory;
  }();
  return target;
}

void BM_ReadInf(benchmark::State& state) {
  const std::string& inf = generated_inf();
  for (auto _ : state) {
    auto summary = catalog_readers::read_inf(inf, inventory());
    if (!summary) state.SkipWithError(summary.error().text.c_str());
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inf.size()));
}
BENCHMARK(BM_ReadInf)->Unit(benchmark::kMillisecond);

void BM_DecodeInf(benchmark::State& state) {
  const std::string& inf = generated_inf();
  for (auto _ : state) {
    auto text = formats::inf::decode_inf_text(inf);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inf.size()));
}
BENCHMARK(BM_DecodeInf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
