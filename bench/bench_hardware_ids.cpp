// Classifies and plans a generated inventory of 20,000 devices with 10 IDs each
// (the largest inventory the planner accepts); the goal is the whole plan in
// under 30 ms on one core. There is no outside program to compare with, so the
// plan's run prints the goal beside its time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "hardware_queries/query_planner.h"

namespace {

using quillet::hardware_queries::classify_hardware_id;
using quillet::hardware_queries::plan_catalog_queries;

// Also the factor both benchmarks use for their item counts, so changing it rescales the rates
// along with the inventory. Above 65,536 the index that `make_device` writes with `hex4` would
// wrap and ACPI subsystem IDs would repeat.
constexpr int kDevices = 20'000;
// Only printed as a counter; nothing compares the measured time with it, so a slower run still
// passes.
constexpr double kGoalMilliseconds = 30.0;

// Exactly four uppercase digits, which with the terminator fill the five bytes. The mask keeps the
// low 16 bits: 0x12345 gives "2345", where snprintf alone would cut it to "1234".
std::string hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// A mix of PCI, USB, HD-audio and ACPI devices; a few hundred models shared by
// many devices, as on a fleet of similar machines.
quillet::model::Device make_device(int index) {
  quillet::model::Device device;
  device.id = "ENUM\\DEVICE&" + std::to_string(index);
  device.present = true;
  device.driver_version = "1.0.0.0";
  // 37, 509 and the four bus kinds share no factor, so a vendor, model and bus together recur only
  // after 75,332 devices, more than the inventory holds. Index 600 gives vendor 1008, model 005B,
  // subsystem 02581008 and the PCI case.
  const std::string vendor = hex4(0x1000 + static_cast<unsigned>(index % 37));
  const std::string model = hex4(static_cast<unsigned>(index % 509));
  const std::string sub = hex4(static_cast<unsigned>(index % 7919)) + vendor;
  // Each case must fill ten IDs across its two lists, in whatever split, because `BM_ClassifyIds`
  // counts ten per device.
  switch (index % 4) {
    case 0:
      device.device_class = "Display";
      device.hardware_ids = {"PCI\\VEN_" + vendor + "&DEV_" + model + "&SUBSYS_" + sub + "&REV_01",
                             "PCI\\VEN_" + vendor + "&DEV_" + model + "&SUBSYS_" + sub,
                             "PCI\\VEN_" + vendor + "&DEV_" + model + "&CC_030000",
                             "PCI\\VEN_" + vendor + "&DEV_" + model + "&CC_0300"};
      // From the most specific to the least; the last two name no vendor, so all 5,000 PCI devices
      // carry them.
      device.compatible_ids = {"PCI\\VEN_" + vendor + "&DEV_" + model + "&REV_01",
                               "PCI\\VEN_" + vendor + "&DEV_" + model,
                               "PCI\\VEN_" + vendor + "&CC_030000",
                               "PCI\\VEN_" + vendor,
                               "PCI\\CC_030000",
                               "PCI\\CC_0300"};
      break;
    case 1:
      device.device_class = "USB";
      device.hardware_ids = {
          "USB\\VID_" + vendor + "&PID_" + model + "&REV_0100&MI_00", "USB\\VID_" + vendor + "&PID_" + model + "&MI_00",
          "USB\\VID_" + vendor + "&PID_" + model + "&REV_0100", "USB\\VID_" + vendor + "&PID_" + model};
      // Fixed strings, identical on every USB device, so this list adds many duplicates and few
      // distinct IDs.
      device.compatible_ids = {"USB\\Class_03&SubClass_01&Prot_02",
                               "USB\\Class_03&SubClass_01",
                               "USB\\Class_03",
                               "USB\\COMPOSITE",
                               "USB\\ROOT_HUB30",
                               "*PNP0F13"};
      break;
    case 2:
      device.device_class = "MEDIA";
      device.hardware_ids = {"HDAUDIO\\FUNC_01&VEN_" + vendor + "&DEV_" + model + "&SUBSYS_" + sub + "&REV_1000",
                             "HDAUDIO\\FUNC_01&VEN_" + vendor + "&DEV_" + model + "&SUBSYS_" + sub};
      device.compatible_ids = {"HDAUDIO\\FUNC_01&VEN_" + vendor + "&DEV_" + model,
                               "HDAUDIO\\FUNC_01&VEN_" + vendor,
                               "HDAUDIO\\FUNC_01",
                               "HDAUDIO\\FUNC_01&CTLR_VEN_8086",
                               "HDAUDIO\\FUNC_01&CTLR_VEN_8086&CTLR_DEV_A0C8",
                               "HDAUDIO\\FUNC_01&VEN_" + vendor + "&DEV_" + model + "&REV_1000",
                               "HDAUDIO\\FUNC_01&VEN_" + vendor + "&REV_1000",
                               "HDAUDIO\\FUNC_01&CTLR_VEN_8086&CTLR_DEV_A0C8&VEN_" + vendor};
      break;
    default:
      device.device_class = "System";
      // No vendor number goes in here, so the model IDs repeat every 2,036 devices (4 x 509),
      // while the subsystem made from the index stays unique to its device.
      device.hardware_ids = {
          "ACPI\\VEN_INT&DEV_" + model + "&SUBSYS_INT" + hex4(static_cast<unsigned>(index)) + "&REV_0001",
          "ACPI\\VEN_INT&DEV_" + model + "&REV_0001", "ACPI\\VEN_INT&DEV_" + model, "ACPI\\INT" + model,
          "*INT" + model};
      device.compatible_ids = {"ACPI\\PNP0C02", "*PNP0C02", "ACPI\\PNP0A05", "*PNP0A05", "ROOT\\SYSTEM"};
      break;
  }
  return device;
}

// Depends on the index alone, so both benchmarks work on identical input, with 5,000 devices of
// each bus kind.
quillet::model::Inventory make_inventory() {
  quillet::model::Inventory inventory;
  inventory.machine.os = "Microsoft Windows 11 Pro";
  inventory.machine.build = 26100;
  inventory.machine.architecture = "x64";
  for (int i = 0; i < kDevices; ++i) inventory.devices.push_back(make_device(i));
  return inventory;
}

void BM_PlanInventory(benchmark::State& state) {
  // Built ahead of the loop, so generating the strings is not timed.
  const quillet::model::Inventory inventory = make_inventory();
  const std::atomic<bool> cancelled{false};
  std::size_t queries = 0;
  for (auto _ : state) {
    auto plan = plan_catalog_queries(inventory, quillet::hardware_queries::kMaxCatalogQueries, cancelled);
    if (!plan) {
      // SkipWithError does not leave the function; without the return the failed plan would be
      // dereferenced below.
      state.SkipWithError(plan.error().text.c_str());
      return;
    }
    queries = plan->queries.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["queries"] = static_cast<double>(queries);
  state.counters["goal_ms"] = kGoalMilliseconds;
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.SetLabel("items = devices");
}
BENCHMARK(BM_PlanInventory)->Unit(benchmark::kMillisecond);

// Classification by itself, one call per ID with no planning, to set against the time of
// `BM_PlanInventory`.
void BM_ClassifyIds(benchmark::State& state) {
  const quillet::model::Inventory inventory = make_inventory();
  for (auto _ : state) {
    for (const auto& device : inventory.devices) {
      for (const auto& id : device.hardware_ids) benchmark::DoNotOptimize(classify_hardware_id(id));
      for (const auto& id : device.compatible_ids) benchmark::DoNotOptimize(classify_hardware_id(id));
    }
  }
  // Ten is the number of IDs `make_device` gives each device, 200,000 a pass; a case with another
  // number would skew the rate.
  state.SetItemsProcessed(state.iterations() * kDevices * 10);
  state.SetLabel("items = IDs");
}
BENCHMARK(BM_ClassifyIds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
