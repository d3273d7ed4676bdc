// A full update search over a machine with 2,000 devices whose sources all
// answer at once: 400 Windows Update offers matched against the inventory, 100
// offers from each of five vendor checks merged live, and the report published
// stage by stage with its coverage and activity entry. What is measured is the
// engine's own time per scan, since the sources cost nothing. The goal: under
// 50 ms a scan.
//
// The processor-time column counts every thread of the process, which is the
// engine's own work; real time also holds two flushes of the history file to
// disk and, on a loaded machine, the wait for a free core.
//
// Measured 2026-12-14 (release, cores 2 to 7 of 8 shared, load average 7 to
// 10, 14 runs): a median of 23 ms of processor time a scan (21 to 26 ms) and
// 40 ms in real time (27 to 55 ms). The goal holds. Before the inventory's
// hardware IDs were indexed once a scan, each offer walked every device: 55 to
// 120 ms real and 45 to 55 ms of processor time. About half of what remains is
// the inventory digest that the Windows Update source cache keeps (the
// inventory's compact form), then the report copies published at each stage.

#include <benchmark/benchmark.h>

#include <string>

#include "base/clock.h"
#include "base/uuid.h"
#include "bench_once.h"
#include "engine/engine.h"
#include "engine/protected_operation_services.h"
#include "engine/scan_harness.h"
#include "engine/scan_operations.h"
#include "support/temp_folder.h"

namespace {

using namespace quillet;

constexpr int kDevices = 2'000;
constexpr int kWindowsOffers = 400;
constexpr int kVendorOffers = 100;

class NoProtectedOperations final : public engine::ProtectedOperationProbe {
 public:
  bool probe_protected_operation(std::string_view) override { return false; }
};

std::string hardware_id(int index) { return "PCI\\VEN_8086&DEV_" + std::to_string(1000 + index); }
std::string device_id(int index) { return hardware_id(index) + "\\3&11583659&0&" + std::to_string(index); }

model::Inventory machine(std::uint64_t scanned_at) {
  model::Inventory inventory;
  inventory.scanned_at = scanned_at;
  for (int index = 0; index < kDevices; ++index) {
    inventory.devices.push_back(
        engine::test_support::scan_device(device_id(index), "Device " + std::to_string(index), hardware_id(index)));
  }
  return inventory;
}

std::vector<model::Update> vendor_offers(const std::string& source, int first) {
  std::vector<model::Update> offers;
  for (int index = first; index < first + kVendorOffers; ++index) {
    offers.push_back(engine::test_support::offer(source + ":" + std::to_string(index), source, {device_id(index)}));
  }
  return offers;
}

void BM_ScanOverheadWithInstantSources(benchmark::State& state) {
  test::TempFolder folder;
  base::SystemWallClock clock;
  NoProtectedOperations probe;
  auto opened = engine::load_engine_state(folder.path() / "app", clock, base::system_uuid_source(), probe);
  if (!opened) {
    state.SkipWithError(opened.error().text.c_str());
    return;
  }
  engine::test_support::ScriptedScan scan;
  scan.windows.inventory = machine(clock.now_unix_seconds());
  model::WindowsSearch windows{.service = std::string(engine::test_support::kServiceKey)};
  for (int index = 0; index < kWindowsOffers; ++index) {
    model::Update offer = engine::test_support::windows_offer("1", hardware_id(index * 5));
    offer.id = "wu:" + std::string(8, '1') + "-1111-4111-8111-" + std::to_string(100'000'000'000 + index) + ":1";
    windows.updates.push_back(std::move(offer));
  }
  scan.windows.online_answer = windows;
  scan.vendors.answer_checked_rows();
  scan.vendors.nvidia.check.offers = vendor_offers("nvidia-official", 0);
  scan.vendors.amd_chipset.check.offers = vendor_offers("amd-chipset-official", 100);
  scan.vendors.msi.check.offers = vendor_offers("msi-realtek-official", 200);
  scan.vendors.amd_graphics.offers = vendor_offers("amd-graphics-official", 300);
  scan.vendors.intel.check.offers = vendor_offers("intel-official", 400);
  for (auto _ : state) {
    auto search = engine::run_update_search(**opened, scan.services(), false);
    if (!search) {
      state.SkipWithError(search.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(search);
  }
  state.counters["devices"] = kDevices;
}
BENCHMARK(BM_ScanOverheadWithInstantSources)
    ->Iterations(quillet::bench::iterations(50))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
