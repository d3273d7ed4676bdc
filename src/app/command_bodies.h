#pragma once

// The commands whose operations this build has, by family.

#include <string>

#include "app/dispatch_command.h"
#include "base/result.h"
#include "json/record.h"

namespace quillet::app {

// A command's record as its answer; a failed step passes its own text on.
template <class T>
Result<std::string> answer_record(Result<T> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json::write_checked(*outcome);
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

// The saved last scan.
Result<std::string> save_last_scan_command(CommandRequest& request);
Result<std::string> last_scan_summary_command(CommandRequest& request);
Result<std::string> restore_last_scan_command(CommandRequest& request);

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

// Catalog packages and the signed catalog feed.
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

}  // namespace quillet::app
