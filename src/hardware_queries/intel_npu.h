#pragma once

// Intel neural processing units get their drivers through the catalog as
// Windows 11 servicing drivers, for five PCI models only. These tests answer
// no for anything outside their rules; none fails.

#include <string_view>

#include "model/scan/inventory.h"

namespace quillet::hardware_queries {

// One of the five NPU models, as a whole 21-character ID in any letter case.
bool is_intel_npu_pci_id(std::string_view id);

// A supported Windows 11 client release on x64.
bool is_windows11_x64_client(const model::Machine& machine);

// The catalog entry's product list names a Windows 11 servicing release that
// the machine's build has reached.
bool windows11_product_list_applies(const model::Machine& machine, std::string_view product_list);

namespace intel_npu {

// An NPU model, judged on the ID up to just before its second '&'.
bool base_id_matches(std::string_view pci_hardware_id);

}  // namespace intel_npu
}  // namespace quillet::hardware_queries
