// Exports the offline inventory document of a 1,000-device inventory and reads
// it back as the other PC does. The anchor is the same inventory written as a
// plain indented record: what the document's rules and digest cost on top of
// writing its bytes.
//
// Measured 2026-12-16 (release, pinned to one core of 8 shared, load average
// 12): export 4.30 ms, import 1.61 ms, anchor 0.50 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "json/record.h"
#include "offline/offline_inventory.h"

namespace {

constexpr int kDevices = 1'000;
constexpr std::uint64_t kNow = 1'700'000'000;

std::string hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// PCI and USB devices with a few IDs each; one in ten is no longer present.
quillet::model::Inventory make_inventory() {
  quillet::model::Inventory inventory;
  inventory.machine = {.manufacturer = "Micro-Star International Co., Ltd.",
                       .model = "MS-7E26",
                       .baseboard_product = "MAG B650",
                       .os = "Microsoft Windows 11 Pro",
                       .build = 22631,
                       .architecture = "x64"};
  inventory.scanned_at = kNow - 30;
  for (int i = 0; i < kDevices; ++i) {
    const std::string vendor = hex4(0x1000 + static_cast<unsigned>(i % 37));
    const std::string model = hex4(static_cast<unsigned>(i % 509));
    const bool pci = i % 2 == 0;
    const std::string base = pci ? "PCI\\VEN_" + vendor + "&DEV_" + model : "USB\\VID_" + vendor + "&PID_" + model;
    inventory.devices.push_back({.id = base + "\\" + std::to_string(i),
                                 .name = "Generated device " + std::to_string(i),
                                 .device_class = pci ? "Display" : "USB",
                                 .manufacturer = "Vendor " + vendor,
                                 .hardware_ids = {base + "&REV_01", base},
                                 .compatible_ids = {pci ? "PCI\\VEN_" + vendor : "USB\\Class_03"},
                                 .driver_version = "31.0.15." + std::to_string(i),
                                 .driver_date = "2024-05-17",
                                 .provider = "Vendor " + vendor,
                                 .inf = "oem" + std::to_string(i) + ".inf",
                                 .is_signed = true,
                                 .present = i % 10 != 9});
  }
  return inventory;
}

void BM_ExportOfflineInventory(benchmark::State& state) {
  const quillet::model::Inventory inventory = make_inventory();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto written = quillet::offline::write_offline_inventory(inventory, kNow);
    if (!written) {
      state.SkipWithError(written.error().text.c_str());
      return;
    }
    bytes = written->size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.SetLabel("items = devices");
}
BENCHMARK(BM_ExportOfflineInventory)->Unit(benchmark::kMillisecond);

void BM_ImportOfflineInventory(benchmark::State& state) {
  const auto written = quillet::offline::write_offline_inventory(make_inventory(), kNow);
  if (!written) {
    state.SkipWithError(written.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    auto read = quillet::offline::read_offline_inventory(*written);
    if (!read) {
      state.SkipWithError(read.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written->size()));
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.SetLabel("items = devices");
}
BENCHMARK(BM_ImportOfflineInventory)->Unit(benchmark::kMillisecond);

// Anchor: the inventory's own record, indented, without any rule or digest.
void BM_AnchorInventoryRecord(benchmark::State& state) {
  const quillet::model::Inventory inventory = make_inventory();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string written = quillet::json::write_indented(inventory);
    bytes = written.size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.SetLabel("anchor; items = devices");
}
BENCHMARK(BM_AnchorInventoryRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
