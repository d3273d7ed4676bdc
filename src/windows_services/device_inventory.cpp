/*
 * Runs the inventory script with a 90-second limit and the caller's cancel flag, hands back a
 * failed run's error, and leaves reading the output to the model's parser.
 */
#include "windows_services/device_inventory.h"

#include "model/scan/inventory.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {

Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel) {
  auto output = run_windows_query(QueryCall{
      .script = device_inventory_script(), .request = std::nullopt, .timeout = kInventoryTimeout, .cancel = cancel});
  if (!output) {
    return std::unexpected(output.error());
  }
  return model::read_inventory_script_output(*output);
}

}  // namespace quillet::windows_services
