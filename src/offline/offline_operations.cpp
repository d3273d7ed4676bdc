/*
 * Runs the offline commands as engine operations. Each job begins a RunningOperation and from then
 * on hands its success or failure to finish, whose answer it returns. The two jobs that show a
 * picker first check that no operation is running, then let the user choose, and only then begin.
 * The inventory export goes from the chosen path through a device scan and the document's bytes to
 * a new file, while the kit jobs end in a refusal.
 */
#include "offline/offline_operations.h"

#include <cstdint>
#include <utility>

#include "base/uuid.h"
#include "downloads/export_file.h"
#include "model/scan/history.h"
#include "offline/offline_inventory.h"

namespace quillet::offline {
namespace {

// The catalog kit stands here where it would load the signed manufacturer catalog.
template <class T>
Result<T> catalog_unavailable() {
  // Only the error is taken from the engine's answer, so the same refusal can be rewrapped for
  // whichever T the job returns.
  return std::unexpected(engine::manufacturer_catalog_unavailable_error().error());
}

}  // namespace

Result<std::filesystem::path> pick_offline_inventory_export(const InventoryExportPicker& pick,
                                                            base::UuidSource& uuids) {
  // A failure here returns before the dialog opens, since there would be no fresh name to offer.
  auto uuid = uuids.next_v4();
  if (!uuid) return std::unexpected(uuid.error());
  return pick(std::string(kInventoryExportNamePrefix) + *uuid + ".json");
}

Result<std::string> export_inventory_job(engine::Engine& engine, OfflineServices& services) {
  // Asking before the dialog spares the user from choosing a file for an export that cannot start.
  if (auto idle = engine::check_no_operation_running(engine); !idle) return std::unexpected(idle.error());
  // The dialog closes before the operation begins, so none is marked as running by this job while
  // the user decides. Another may have started meanwhile, which is why the result of begin is
  // still tested.
  auto destination = pick_offline_inventory_export(services.pick_inventory_export, engine.uuids());
  auto operation = engine::RunningOperation::begin(engine, model::history_kind::kExport, kInventoryExportLabel);
  if (!operation) return std::unexpected(operation.error());
  // The lambda turns its early returns into one result, so each path after begin reaches finish.
  auto exported = [&]() -> Result<std::string> {
    // The picker's failure is held until now so that a cancelled dialog also ends through finish.
    if (!destination) return std::unexpected(destination.error());
    // A fresh look at this PC: an earlier scan may describe devices since removed.
    auto inventory = services.windows.collect_device_inventory(nullptr);
    if (!inventory) return std::unexpected(inventory.error());
    auto bytes = write_offline_inventory(*inventory, engine.clock().now_unix_seconds());
    if (!bytes) return std::unexpected(bytes.error());
    if (auto created = downloads::create_new_export_file(*destination, *bytes, engine.uuids()); !created) {
      return std::unexpected(created.error());
    }
    return destination->string();
  }();
  return operation->finish(std::move(exported));
}

Result<OfflineKitReview> review_job(engine::Engine& engine) {
  auto operation = engine::RunningOperation::begin(engine, model::history_kind::kOfflineReview, kReviewLabel);
  if (!operation) return std::unexpected(operation.error());
  return operation->finish(catalog_unavailable<OfflineKitReview>());
}

// No review is ever kept while the catalog is missing, so every identifier
// names a review that is not there.
Result<KitCheck> export_kit_job(engine::Engine& engine, std::string_view, const std::vector<std::string>&, bool) {
  auto operation = engine::RunningOperation::begin(engine, model::history_kind::kDownload, kKitExportLabel);
  if (!operation) return std::unexpected(operation.error());
  engine::offer_cancelling(engine);
  // Wrapping the failure as Result<KitCheck> gives finish the type this job returns.
  return operation->finish(Result<KitCheck>(fail(kReviewUnavailableText)));
}

Result<OfflineKitInspection> inspect_job(engine::Engine& engine, OfflineServices& services) {
  if (auto idle = engine::check_no_operation_running(engine); !idle) return std::unexpected(idle.error());
  // As in the export, the picker runs outside the operation and its failure is reported inside it.
  auto folder = pick_kit_manifest(services.pick_json_file);
  auto operation = engine::RunningOperation::begin(engine, model::history_kind::kOfflineReview, kInspectLabel);
  if (!operation) return std::unexpected(operation.error());
  auto inspected = [&]() -> Result<OfflineKitInspection> {
    if (!folder) return std::unexpected(folder.error());
    auto inventory = services.windows.collect_device_inventory(nullptr);
    if (!inventory) return std::unexpected(inventory.error());
    // The checks run in the order picker, scan, evidence, catalog, and the first failure is the
    // one reported. The catalog refusal is therefore seen only when the earlier three succeed.
    auto evidence = check_current_evidence(*inventory, engine.clock().now_unix_seconds());
    if (!evidence) return std::unexpected(evidence.error());
    // The kit's files stay unopened: without the catalog nothing in them can be trusted.
    return catalog_unavailable<OfflineKitInspection>();
  }();
  return operation->finish(std::move(inspected));
}

// No inspection is ever kept while the catalog is missing.
Result<KitCheck> stage_job(engine::Engine& engine, std::string_view, bool) {
  auto operation = engine::RunningOperation::begin(engine, model::history_kind::kDownload, kStageLabel);
  if (!operation) return std::unexpected(operation.error());
  engine::offer_cancelling(engine);
  return operation->finish(Result<KitCheck>(fail(kInspectionUnavailableText)));
}

}  // namespace quillet::offline
