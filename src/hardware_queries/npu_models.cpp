/*
 * Passes the model and release questions on to the Intel rules and compares the provider text
 * itself; the three answers are independent and share no state.
 */
#include "hardware_queries/npu_models.h"

#include "base/ascii.h"
#include "hardware_queries/intel_npu.h"

namespace quillet::hardware_queries {

bool is_served_npu_id(std::string_view pci_hardware_id) { return intel_npu::base_id_matches(pci_hardware_id); }

// The whole text must match, so "Intel" alone is refused.
bool is_served_npu_provider(std::string_view provider) {
  return base::equal_ignore_ascii_case(provider, "Intel Corporation");
}

bool served_npu_release_applies(const model::Machine& machine, std::string_view product_list) {
  return windows11_product_list_applies(machine, product_list);
}

}  // namespace quillet::hardware_queries
