#pragma once

#include <atomic>
#include <chrono>

#include "base/result.h"
#include "model/scan/inventory.h"

namespace quillet::windows_services {

inline constexpr std::chrono::seconds kInventoryTimeout{90};

// Takes stock of this PC through the inventory script; every caller runs it
// afresh rather than reuse an older inventory.
Result<model::Inventory> collect_device_inventory(const std::atomic<bool>* cancel);

}  // namespace quillet::windows_services
