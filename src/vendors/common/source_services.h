#pragma once

// What the running application lends a source's window operations: the network its downloads go
// over, the descriptions of the packages every registered source downloads, this PC's devices, the window's folder
// dialog and the lease a protected step's read-only scripts run under. The application fills it once; every source
// builds its own operations from it, so that the window and the tests differ only in what they lend.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/package_sources.h"
#include "model/scan/inventory.h"
#include "windows_services/driver_service.h"

namespace quillet::vendors {

struct SourceServices {
  const downloads::NetworkPolicy& network;
  const downloads::PackageSources& package_sources;
  // This PC's device inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory;
  // A folder the user chooses, asked with the dialog's title.
  std::function<Result<std::filesystem::path>(std::string_view title)> pick_folder;
  windows_services::OperationCoordination& coordination;
};

}  // namespace quillet::vendors
