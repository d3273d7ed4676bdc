#pragma once

// What the running application lends a source's window operations: the network its downloads go
// over, the descriptions of the packages every registered source downloads, this PC's devices, the window's folder
// and file dialogs and the lease a protected step's read-only scripts run under. The application fills it once; every
// source builds its own operations from it, so that the window and the tests differ only in what they lend.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/package_sources.h"
#include "model/catalog/download_receipt.h"
#include "model/operations/restoration_records.h"
#include "model/scan/inventory.h"
#include "model/scan/restart_status.h"
#include "recovery/restart_check.h"
#include "windows_services/driver_service.h"

namespace quillet::vendors {

struct SourceServices {
  const downloads::NetworkPolicy& network;
  const downloads::PackageSources& package_sources;
  // This PC's device inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory;
  // A folder the user chooses, asked with the dialog's title.
  std::function<Result<std::filesystem::path>(std::string_view title)> pick_folder;
  // A JSON file the user opens, asked with the dialog's title.
  std::function<Result<std::filesystem::path>(std::string_view title)> pick_json_file;
  windows_services::OperationCoordination& coordination;
};

// What a source's read-only installation preflight observes of this PC and of this application's
// own installation. None of it changes anything; each failure is handed back as evidence for the
// preflight's verdict to report. The application implements it once for every source.
class MachineObservations {
 public:
  virtual ~MachineObservations() = default;
  virtual Result<std::filesystem::path> running_executable() = 0;
  virtual Result<void> require_protected_installation(const std::filesystem::path& executable) = 0;
  // The executable's signer, which must carry the maker's pinned thumbprint and a timestamp.
  virtual Result<model::PublisherIdentity> verify_publisher(const std::filesystem::path& executable) = 0;
  virtual std::string pinned_thumbprint() = 0;
  // The registered sources' checks of the installations they record themselves, in their order.
  virtual std::span<recovery::RestartCheck* const> restart_checks() = 0;
  virtual Result<model::PendingOperations> census_protected_operations() = 0;
  virtual Result<model::RestartStatus> observe_windows_update_restart() = 0;
  virtual Result<model::Inventory> collect_device_inventory() = 0;
};

}  // namespace quillet::vendors
