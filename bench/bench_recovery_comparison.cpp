// The Recovery screen's comparison of one installation's recorded devices, as
// many as it inspects, each with its state recorded before and after the
// installation, the state Windows shows now and the driver nodes Windows
// offers for it: the record pair checked, then compared into the device's
// verdict and blockers. The native reads that gather these facts are not
// timed. The anchor is the plain equality of the same three states per device.
//
// Measured 2026-12-16 (release, pinned to one core of 8 shared, load average
// 17): 50 devices compared in 69.6 us, the anchor 1.2 us.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/operations/recovery_views.h"
#include "native_devices/restoration_inspection.h"

namespace {

using quillet::model::DriverState;
using quillet::model::NativeCandidate;

// The devices of one inspection; the Recovery screen inspects at most 50.
constexpr int kDevices = 50;
constexpr int kCandidatesPerDevice = 4;

struct RecordedDevice {
  DriverState post_install{};
  DriverState previous{};
  DriverState live{};
  std::vector<NativeCandidate> candidates{};
};

// Half the devices still run the recorded driver, the others were changed since.
std::vector<RecordedDevice> make_devices() {
  std::vector<RecordedDevice> devices;
  for (int i = 0; i < kDevices; ++i) {
    const std::string id = "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03\\3&11583659&0&" + std::to_string(10 + i);
    RecordedDevice device;
    device.previous = {id, "oem" + std::to_string(i) + ".inf", "26.1.0." + std::to_string(i), "Intel", 0};
    device.post_install = {id, "oem" + std::to_string(100 + i) + ".inf", "27.4.0." + std::to_string(i), "Intel", 0};
    device.live = i % 2 == 0 ? device.post_install : DriverState{id, "oem200.inf", "28.0.0.1", "Intel", 0};
    for (int c = 0; c < kCandidatesPerDevice; ++c) {
      const bool recorded = c == 0;
      device.candidates.push_back(
          {.description = "Intel(R) Ethernet Controller I225-V",
           .hardware_id = "PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086&REV_03",
           .install_flags = 0,
           .matches_exact_hardware_id = true,
           .matches_recorded_target = recorded,
           .provider = "Intel",
           .published_inf = recorded ? *device.previous.inf : "oem" + std::to_string(300 + c) + ".inf",
           .rank = static_cast<std::uint32_t>(0xFF0000 + c),
           .section = "E15F3.10.0.1",
           .version = recorded ? *device.previous.version : "25.0.0." + std::to_string(c)});
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

void BM_CompareRecordedDevices(benchmark::State& state) {
  const std::vector<RecordedDevice> devices = make_devices();
  for (auto _ : state) {
    for (const RecordedDevice& device : devices) {
      if (auto pair = quillet::native_devices::check_recovery_record_pair(device.post_install, device.previous);
          !pair) {
        state.SkipWithError(pair.error().text.c_str());
        return;
      }
      auto report = quillet::native_devices::assess_recovery_device(device.post_install, device.previous, device.live,
                                                                    true, device.candidates);
      benchmark::DoNotOptimize(report);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.SetLabel("items = devices");
}
BENCHMARK(BM_CompareRecordedDevices)->Unit(benchmark::kMicrosecond);

// Anchor: the three states of every device compared field by field.
void BM_AnchorStateEquality(benchmark::State& state) {
  const std::vector<RecordedDevice> devices = make_devices();
  for (auto _ : state) {
    for (const RecordedDevice& device : devices) {
      benchmark::DoNotOptimize(device.live == device.post_install);
      benchmark::DoNotOptimize(device.live == device.previous);
      benchmark::DoNotOptimize(device.post_install == device.previous);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.SetLabel("anchor; items = devices");
}
BENCHMARK(BM_AnchorStateEquality)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
