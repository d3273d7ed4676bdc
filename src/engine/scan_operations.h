#pragma once

// The operations behind the front-end commands that read the PC and look for
// updates. Each long one takes the operation gate, shows itself as the running
// operation, does its work with the state lock released, and on its end records
// the scan progress's outcome, the last error and, on failure, one activity entry.

#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/scan_runner.h"
#include "engine/scan_services.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"

namespace quillet::engine {

inline constexpr std::string_view kScanLabel = "Reading device inventory";
inline constexpr std::string_view kSearchLabel = "Checking driver sources";
inline constexpr std::string_view kResumeLabel = "Checking scan checkpoint";
inline constexpr std::string_view kHardwareCatalogKind = "hardware-catalog";
inline constexpr std::string_view kHardwareCatalogLabel = "Searching Microsoft Catalog by component Hardware ID";
inline constexpr std::string_view kCatalogResolutionKind = "catalog-resolution";
inline constexpr std::string_view kDeviceScanCompletedTitle = "Device scan completed";
inline constexpr std::string_view kDeviceScanCompletedDetailTemplate =
    "{n} devices identified. No drivers were changed.";

inline constexpr std::string_view kConfirmCatalogText =
    "Confirm sending model Hardware IDs to Microsoft Catalog before searching";
inline constexpr std::string_view kCatalogNotFinishedText = "The hardware catalog did not finish.";

// A stored scan may be resumed while its inventory is at most this old.
inline constexpr std::uint64_t kScanCheckpointSeconds = 900;

// `scan_devices`: a fresh inventory that cannot be cancelled.
Result<model::Inventory> scan_device_inventory(Engine& engine, WindowsScanServices& windows);
// `search_updates`.
Result<model::UpdateSearch> run_update_search(Engine& engine, const ScanServices& services, bool use_recent_database);
// `resume_scan`: reruns only what the stored scan of the same devices left undone. True when it
// went on from the stored scan, false when the stored scan was unusable and a fresh search ran.
Result<bool> resume_search(Engine& engine, const ScanServices& services);
// `begin_full_scan`: refused only while a search runs.
Result<void> begin_full_scan_state(Engine& engine);
// `cancel_operation`: whether a cancel was requested.
Result<bool> cancel_running_operation(Engine& engine, bool scan_only);

// The three modes of the hardware catalog commands.
struct HardwareCatalogRequest {
  bool confirmed = false;
  // The catalog only: the components (false) or every device (true).
  bool all_devices = false;
  // A full scan of all sources with the catalog beside them.
  bool include_sources = false;
  bool use_recent_database = false;
};

// `search_hardware_catalog` and `search_hardware_catalog_all`.
Result<model::HardwareCatalogState> search_catalog_for_hardware(Engine& engine, const ScanServices& services,
                                                                const HardwareCatalogRequest& request);

}  // namespace quillet::engine
