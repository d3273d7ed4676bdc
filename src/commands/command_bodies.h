#pragma once

// The commands of the dispatcher's own table, by family. Each command file includes what its
// operations need; this header declares the bodies and nothing more.

#include <string>

#include "base/result.h"
#include "commands/command_answers.h"
#include "commands/dispatch_command.h"

namespace quillet::model {
struct CompanionStatus;
}  // namespace quillet::model

namespace quillet::commands {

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

// The offline inventory, the catalog kit and the network adapter kit.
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

}  // namespace quillet::commands
