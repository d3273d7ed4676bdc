/*
 * Builds a model::Device for tests from an ID, a device class and its hardware and compatible IDs,
 * with fixed values for the name, maker, driver version and presence.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/scan/inventory.h"

namespace quillet::hardware_queries::testing_support {

// A present, healthy device with a driver bound; tests change what they need.
inline model::Device make_device(std::string id, std::string device_class, std::vector<std::string> hardware_ids,
                                 std::vector<std::string> compatible_ids = {}) {
  model::Device device;
  // Arguments arrive by value and are moved on, so strings and lists passed as named variables
  // stay intact.
  device.id = std::move(id);
  device.name = "Device";
  device.device_class = std::move(device_class);
  device.manufacturer = "Maker";
  device.hardware_ids = std::move(hardware_ids);
  device.compatible_ids = std::move(compatible_ids);
  device.driver_version = "1.0.0.0";
  device.present = true;
  return device;
}

}  // namespace quillet::hardware_queries::testing_support
