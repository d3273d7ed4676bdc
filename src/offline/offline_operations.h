#pragma once

// The offline operations behind the window's commands: the inventory of this PC
// written for another one, and the catalog kit's review, export, inspection and
// staging. The catalog kit needs the signed manufacturer catalog, which this
// build lacks, so those four run their gates and early steps and then refuse.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "engine/catalog_feed_operations.h"
#include "engine/engine.h"
#include "engine/scan_services.h"
#include "model/scan/inventory.h"
#include "offline/kit_files.h"
#include "offline/offline_kit.h"

namespace quillet::offline {

inline constexpr std::string_view kInventoryExportLabel = "Exporting a fresh offline device inventory";
inline constexpr std::string_view kReviewLabel = "Reviewing the offline target";
inline constexpr std::string_view kInspectLabel = "Verifying the kit for this PC";
inline constexpr std::string_view kKitExportLabel = "Preparing the reviewed offline kit";
inline constexpr std::string_view kStageLabel = "Staging the verified offline kit";

inline constexpr std::string_view kInventoryExportTitle = "Export offline inventory \u2014 choose a new local file";
inline constexpr std::string_view kInventoryExportFilterName = "Offline inventory (*.json)";
inline constexpr std::string_view kInventoryExportNamePrefix = "driver-offline-inventory-";
inline constexpr std::string_view kInventoryExportPickerText =
    "Offline inventory export cancelled or the file picker was unavailable.";

inline constexpr std::string_view kReviewUnavailableText =
    "The offline review is unavailable. Review the target request again.";
inline constexpr std::string_view kInspectionUnavailableText = "The kit review is unavailable. Verify the kit again.";
inline constexpr std::string_view kConfirmPackagesText = "Confirm the selected offline packages before downloading.";
inline constexpr std::string_view kConfirmStagingText = "Confirm local staging of the reviewed kit.";

// The save dialog of a new inventory file, offered `suggested_name`; its
// cancellation or failure is the picker's own text.
using InventoryExportPicker = std::function<Result<std::filesystem::path>(std::string_view suggested_name)>;

// What the offline operations reach above the engine; each must outlive them.
struct OfflineServices {
  InventoryExportPicker pick_inventory_export;
  engine::JsonFilePicker pick_json_file;
  engine::WindowsScanServices& windows;
};

// The new inventory file the user names, offered a fresh name.
Result<std::filesystem::path> pick_offline_inventory_export(const InventoryExportPicker& pick, base::UuidSource& uuids);

// export_offline_inventory: the chosen file's path.
Result<std::string> export_inventory_job(engine::Engine& engine, OfflineServices& services);

Result<OfflineKitReview> review_job(engine::Engine& engine);
Result<KitCheck> export_kit_job(engine::Engine& engine, std::string_view plan_id, const std::vector<std::string>& ids,
                                bool confirmed);
Result<OfflineKitInspection> inspect_job(engine::Engine& engine, OfflineServices& services);
Result<KitCheck> stage_job(engine::Engine& engine, std::string_view review_id, bool confirmed);

}  // namespace quillet::offline
