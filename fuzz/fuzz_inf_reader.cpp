// Feeds arbitrary bytes to the whole INF reading against one fixed target PC
// with a few present devices, and to the DMA-remapping review. Every input must
// end in a summary or one refusal within the reader's bounds; a summary must
// keep its promises (sorted lists without repeats, a parsable version).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "candidates/driver_version.h"
#include "catalog_readers/inf_models.h"
#include "catalog_readers/inf_reader.h"

namespace {

using namespace quillet;

model::Device device(const char* id, const char* device_class, const char* hardware_id, std::uint32_t problem) {
  model::Device d;
  d.id = id;
  d.device_class = device_class;
  d.hardware_ids = {hardware_id};
  d.provider = "Contoso";
  d.driver_version = "1.0.0.0";
  d.problem_code = problem;
  return d;
}

const model::Inventory& fixed_inventory() {
  static const model::Inventory inventory = [] {
    model::Inventory target;
    target.machine.os = "Microsoft Windows 11 Pro";
    target.machine.build = 22631;
    target.machine.architecture = "x64";
    target.devices = {device("PCI\\NIC\\1", "Net", "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000", 0),
                      device("PCI\\NPU\\1", "ComputeAccelerator", "PCI\\VEN_8086&DEV_7D1D", 0),
                      device("USB\\UNKNOWN\\1", "", "USB\\VID_1234&PID_5678", 28)};
    target.devices[2].driver_version.reset();
    return target;
  }();
  return inventory;
}

bool sorted_unique(const std::vector<std::string>& list) {
  return std::ranges::adjacent_find(list, std::greater_equal{}) == list.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto summary = catalog_readers::read_inf(bytes, fixed_inventory());
  if (summary) {
    if (!candidates::parse_driver_version(summary->driver_version) || summary->model_ids.empty() ||
        !sorted_unique(summary->model_ids) || !sorted_unique(summary->covered_devices) ||
        summary->model_ids.size() > catalog_readers::kMaxInfModelIds) {
      std::abort();
    }
  }
  (void)catalog_readers::review_inf_dma_remapping(bytes);
  return 0;
}
