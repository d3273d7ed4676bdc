// Feeds arbitrary bytes to the readers of Intel's driver-support data. The
// first byte chooses the file: the operating-system list, the software
// configurations or the catalog metadata. A record that reads must read the
// same again, and the lengths the check bounds afterwards must be what the
// document held.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vendors/intel/intel_catalog_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace intel = quillet::vendors::intel;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto first = intel::read_intel_os_list(input);
      const auto second = intel::read_intel_os_list(input);
      if (first.has_value() != second.has_value()) std::abort();
      if (first && first->operating_systems.size() != second->operating_systems.size()) std::abort();
      break;
    }
    case 1: {
      const auto first = intel::read_intel_configurations(input);
      if (first) {
        for (const intel::IntelConfiguration& configuration : *first) {
          // A list's length never exceeds the bytes that wrote it.
          if (configuration.board_numbers > input.size() || configuration.files.size() > input.size()) std::abort();
        }
      }
      if (intel::read_intel_configurations(input).has_value() != first.has_value()) std::abort();
      break;
    }
    default: {
      const auto meta = intel::read_intel_catalog_meta(input);
      if (meta && meta->created && meta->created->size() > input.size()) std::abort();
      break;
    }
  }
  return 0;
}
