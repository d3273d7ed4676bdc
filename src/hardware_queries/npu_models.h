#pragma once

// The neural processing units whose drivers the catalog serves, told by model
// and by the provider of their drivers, so that the applicability rules can
// gate them without knowing their maker.

#include <string_view>

#include "model/scan/inventory.h"

namespace quillet::hardware_queries {

// An NPU model the catalog serves, judged on the ID up to just before its second '&'.
bool is_served_npu_id(std::string_view pci_hardware_id);

// The exact provider text of the served NPU drivers, in any letter case.
bool is_served_npu_provider(std::string_view provider);

// The catalog entry's product list names a release of the served NPU drivers that the machine has reached.
bool served_npu_release_applies(const model::Machine& machine, std::string_view product_list);

}  // namespace quillet::hardware_queries
