#pragma once

// The commands whose operations this build has, by family.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/dispatch_command.h"
#include "json/record.h"
#include "model/catalog/catalog_feed_status.h"
#include "model/operations/diagnostics_answers.h"
#include "model/operations/job_queue.h"
#include "model/operations/plan_results.h"
#include "model/operations/restore_point_records.h"
#include "model/scan/history.h"
#include "model/scan/inventory.h"
#include "model/scan/saved_scan.h"
#include "model/scan/schedule.h"
#include "model/scan/settings.h"
#include "model/scan/status_snapshot.h"
#include "model/scan/update_search.h"

namespace quillet::app {

// A command's record as its answer; a failed step passes its own text on.
template <class T>
Result<std::string> answer_record(Result<T> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json::write_checked(*outcome);
}

// The answers the front-end reads, each under the name it knows its writer by: the record's compact form.
inline Result<std::string> serialize_inventory(const model::Inventory& inventory) {
  return json::write_checked(inventory);
}
inline Result<std::string> serialize_update_search(const model::UpdateSearch& search) {
  return json::write_checked(search);
}
inline Result<std::string> encode_history_clear_result(const model::HistoryClearResult& result) {
  return json::write_checked(result);
}
inline Result<std::string> encode_history_restore_result(const model::HistoryRestoreResult& result) {
  return json::write_checked(result);
}
inline Result<std::string> encode_settings(const model::Settings& settings) { return json::write_checked(settings); }
inline Result<std::string> encode_schedule(const model::Schedule& schedule) { return json::write_checked(schedule); }
// The short form only for a caller that already holds the current revision.
inline std::string encode_engine_status(const model::EngineStatus& status,
                                        std::optional<std::uint64_t> known_revision) {
  return model::write_status_answer(status, known_revision);
}
inline Result<std::string> encode_catalog_feed_status(const model::CatalogFeedStatus& status) {
  return json::write_checked(status);
}
inline Result<std::string> encode_companion_status(const model::CompanionStatus& status) {
  return json::write_checked(status);
}
inline Result<std::string> encode_restart_status(const model::RestartStatus& status) {
  return json::write_checked(status);
}
inline Result<std::string> encode_restart_plan(const model::RestartPlan& plan) { return json::write_checked(plan); }
inline Result<std::string> encode_restart_result(const model::RestartResult& result) {
  return json::write_checked(result);
}
inline Result<std::string> encode_restore_point_preparation(const model::RestorePointPreparation& preparation) {
  return json::write_checked(preparation);
}
inline Result<std::string> encode_restore_point_creation(const model::RestorePointCreation& creation) {
  return json::write_checked(creation);
}

// The plan and last-scan answers.
inline Result<std::string> encode_update_plan(const model::UpdatePlan& plan) { return json::write_checked(plan); }
inline Result<std::string> encode_operation_result(const model::OperationResult& result) {
  return json::write_checked(result);
}
inline Result<std::string> encode_last_scan_summary(const model::Summary& summary) {
  return json::write_checked(summary);
}
inline Result<std::string> encode_last_scan_restore(const model::LastScanRestore& restore) {
  return json::write_checked(restore);
}
inline Result<std::string> encode_saved_job(const model::Job& job) { return json::write_checked(job); }
// A JSON array of jobs in the queue's order.
inline Result<std::string> encode_saved_jobs(const std::vector<model::Job>& jobs) { return json::write_checked(jobs); }

// An operation's record through its writer; a failed operation passes its own text on.
template <class T>
Result<std::string> answer_with(Result<T> outcome, Result<std::string> (*write)(const T&)) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return write(*outcome);
}

// A command over one named entry of a service: the engine first, then the text argument `key`; a
// service this build lacks answers that it is not built.
template <class Service, class Answer, class Operation>
Result<std::string> run_entry_command(CommandRequest& request, Service* service, std::string_view key,
                                      Operation operation, Result<std::string> (*write)(const Answer&)) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto entry = request.arguments.text(key);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (service == nullptr) return fail(not_built_text(request.name));
  return answer_with(operation(*service, **engine, *entry), write);
}

// A command that carries out a service's timed review: the engine, the review's `planId` and the
// user's `confirmed`, then the service's own step.
template <class Service, class Answer, class Operation>
Result<std::string> run_confirmed_command(CommandRequest& request, Service* service, Operation operation,
                                          Result<std::string> (*write)(const Answer&)) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  if (service == nullptr) return fail(not_built_text(request.name));
  return answer_with(operation(*service, **engine, *plan_id, *confirmed), write);
}

// Scan and status.
Result<std::string> scan_devices_command(CommandRequest& request);
Result<std::string> search_updates_command(CommandRequest& request);
Result<std::string> resume_scan_command(CommandRequest& request);
Result<std::string> search_hardware_catalog_command(CommandRequest& request);
Result<std::string> search_hardware_catalog_all_command(CommandRequest& request);
Result<std::string> begin_full_scan_command(CommandRequest& request);
Result<std::string> cancel_operation_command(CommandRequest& request);
Result<std::string> get_status_command(CommandRequest& request);

// Plans and saved jobs.
Result<std::string> get_saved_jobs_command(CommandRequest& request);

// Reviewed plans and carrying them out.
Result<std::string> prepare_install_command(CommandRequest& request);
Result<std::string> execute_plan_command(CommandRequest& request);

// The saved-job operations that change the queue.
Result<std::string> save_plan_command(CommandRequest& request);
Result<std::string> prepare_saved_job_command(CommandRequest& request);
Result<std::string> remove_saved_job_command(CommandRequest& request);
Result<std::string> reconcile_saved_job_command(CommandRequest& request);

// The saved last scan.
Result<std::string> save_last_scan_command(CommandRequest& request);
Result<std::string> last_scan_summary_command(CommandRequest& request);
Result<std::string> restore_last_scan_command(CommandRequest& request);
Result<std::string> prepare_last_scan_download_command(CommandRequest& request);
Result<std::string> execute_last_scan_download_command(CommandRequest& request);

// The manufacturer-catalog package step.
Result<std::string> stage_package_command(CommandRequest& request);

// Settings, history, schedule and exports.
Result<std::string> get_history_command(CommandRequest& request);
Result<std::string> clear_history_command(CommandRequest& request);
Result<std::string> undo_clear_history_command(CommandRequest& request);
Result<std::string> export_activity_report_command(CommandRequest& request);
Result<std::string> get_settings_command(CommandRequest& request);
Result<std::string> set_ignored_command(CommandRequest& request);
Result<std::string> ignore_update_command(CommandRequest& request);
Result<std::string> remove_update_exclusion_command(CommandRequest& request);
Result<std::string> get_schedule_command(CommandRequest& request);
Result<std::string> inspect_schedule_command(CommandRequest& request);
Result<std::string> configure_schedule_command(CommandRequest& request);
Result<std::string> export_diagnostics_command(CommandRequest& request);
Result<std::string> export_operation_report_command(CommandRequest& request);

// The catalog search state, candidate resolution, catalog packages and the signed catalog feed.
Result<std::string> hardware_catalog_state_command(CommandRequest& request);
Result<std::string> catalog_resolution_state_command(CommandRequest& request);
Result<std::string> resolve_catalog_candidates_command(CommandRequest& request);
Result<std::string> prepare_catalog_packages_command(CommandRequest& request);
Result<std::string> execute_catalog_packages_command(CommandRequest& request);
Result<std::string> catalog_package_results_command(CommandRequest& request);
Result<std::string> get_catalog_status_command(CommandRequest& request);
Result<std::string> refresh_catalog_command(CommandRequest& request);
Result<std::string> import_catalog_command(CommandRequest& request);

// This PC's read-only diagnostics; they take no managed state.
Result<std::string> network_diagnostics_command(CommandRequest& request);
Result<std::string> audio_diagnostics_command(CommandRequest& request);
Result<std::string> display_diagnostics_command(CommandRequest& request);

// Windows restarts and manual restore points, each a reviewed, confirmed pair.
Result<std::string> get_restart_status_command(CommandRequest& request);
Result<std::string> prepare_restart_command(CommandRequest& request);
Result<std::string> restart_windows_command(CommandRequest& request);
Result<std::string> prepare_restore_point_command(CommandRequest& request);
Result<std::string> create_restore_point_command(CommandRequest& request);

// The engine and the recovery services of a restart, restore-point or
// recovery command; a build without those services answers that the command
// is not built.
struct BoundRecovery {
  std::shared_ptr<engine::Engine> engine;
  RecoveryCommandServices* services;
};
Result<BoundRecovery> bound_recovery(CommandRequest& request);

// The Recovery screen: recorded operations, their read-only inspection, and
// the reviewed restoration of one device with its results.
Result<std::string> get_recovery_command(CommandRequest& request);
Result<std::string> inspect_recovery_command(CommandRequest& request);
Result<std::string> recovery_targets_command(CommandRequest& request);
Result<std::string> prepare_restoration_command(CommandRequest& request);
Result<std::string> execute_restoration_command(CommandRequest& request);
Result<std::string> restoration_results_command(CommandRequest& request);
Result<std::string> reconcile_restoration_command(CommandRequest& request);

// The sibling application; they take no managed state.
Result<std::string> get_companion_status_command(CommandRequest& request);
Result<std::string> open_companion_command(CommandRequest& request);
// The sibling's website when `website` is true, else the sibling itself, focused or started.
Result<model::CompanionStatus> open_companion_or_website(bool website);

// The maker's links; they take no managed state.
Result<std::string> open_terms_command(CommandRequest& request);
Result<std::string> open_support_command(CommandRequest& request);
// The support request when a mail program takes it (true), else the product page (false).
Result<bool> open_issue_report();

// The NVIDIA vendor download pair.
Result<std::string> prepare_vendor_download_command(CommandRequest& request);
Result<std::string> execute_vendor_download_command(CommandRequest& request);
// The AMD graphics download pair.
Result<std::string> prepare_graphics_download_command(CommandRequest& request);
Result<std::string> execute_graphics_download_command(CommandRequest& request);
// The AMD chipset download pair.
Result<std::string> prepare_chipset_download_command(CommandRequest& request);
Result<std::string> execute_chipset_download_command(CommandRequest& request);

// The Intel download pair.
Result<std::string> prepare_intel_download_command(CommandRequest& request);
Result<std::string> execute_intel_download_command(CommandRequest& request);

// The Micro-Star download library's commands.
Result<std::string> prepare_msi_download_command(CommandRequest& request);
Result<std::string> execute_msi_download_command(CommandRequest& request);
Result<std::string> msi_download_library_command(CommandRequest& request);
Result<std::string> prepare_msi_removal_command(CommandRequest& request);
Result<std::string> remove_msi_download_command(CommandRequest& request);

// The Realtek LAN installation pair.
Result<std::string> prepare_msi_install_command(CommandRequest& request);
Result<std::string> execute_msi_install_command(CommandRequest& request);

// The vendor package library: listing, verification and reviewed removal.
Result<std::string> download_library_command(CommandRequest& request);
Result<std::string> verify_downloaded_package_command(CommandRequest& request);
Result<std::string> verify_nvidia_driver_files_command(CommandRequest& request);
Result<std::string> prepare_package_removal_command(CommandRequest& request);
Result<std::string> remove_downloaded_package_command(CommandRequest& request);

// The manufacturer pack download and its interrupted downloads.
Result<std::string> get_pending_downloads_command(CommandRequest& request);
Result<std::string> stage_provider_pack_command(CommandRequest& request);
Result<std::string> discard_download_command(CommandRequest& request);
Result<std::string> discard_all_downloads_command(CommandRequest& request);

// The offline inventory, the catalog kit and the Intel Ethernet kit.
Result<std::string> export_offline_inventory_command(CommandRequest& request);
Result<std::string> prepare_offline_kit_command(CommandRequest& request);
Result<std::string> export_offline_kit_command(CommandRequest& request);
Result<std::string> inspect_offline_kit_command(CommandRequest& request);
Result<std::string> stage_offline_kit_command(CommandRequest& request);
Result<std::string> review_ethernet_kit_command(CommandRequest& request);
Result<std::string> export_ethernet_kit_command(CommandRequest& request);
Result<std::string> verify_ethernet_kit_command(CommandRequest& request);

// The application's own updater.
Result<std::string> updater_check_command(CommandRequest& request);
Result<std::string> updater_download_command(CommandRequest& request);
Result<std::string> updater_install_command(CommandRequest& request);
Result<std::string> updater_download_and_install_command(CommandRequest& request);

}  // namespace quillet::app
