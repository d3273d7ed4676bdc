#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::context {

// The window's own commands, in key order; the driver sources' commands come from their
// registrations, which sit above this list (see own_commands).
inline constexpr auto kWindowCommands = std::to_array<std::string_view>({
    "audio_diagnostics",
    "begin_full_scan",
    "cancel_operation",
    "catalog_package_results",
    "catalog_resolution_state",
    "clear_history",
    "configure_schedule",
    "create_restore_point",
    "display_diagnostics",
    "download_library",
    "execute_catalog_packages",
    "execute_last_scan_download",
    "execute_plan",
    "execute_restoration",
    "export_activity_report",
    "export_diagnostics",
    "export_ethernet_kit",
    "export_offline_inventory",
    "export_offline_kit",
    "export_operation_report",
    "get_catalog_status",
    "get_companion_status",
    "get_history",
    "get_recovery",
    "get_restart_status",
    "get_saved_jobs",
    "get_schedule",
    "get_settings",
    "get_status",
    "hardware_catalog_state",
    "ignore_update",
    "import_catalog",
    "inspect_offline_kit",
    "inspect_recovery",
    "inspect_schedule",
    "last_scan_summary",
    "network_diagnostics",
    "open_companion",
    "open_support",
    "open_terms",
    "prepare_catalog_packages",
    "prepare_install",
    "prepare_last_scan_download",
    "prepare_offline_kit",
    "prepare_package_removal",
    "prepare_restart",
    "prepare_restoration",
    "prepare_restore_point",
    "prepare_saved_job",
    "reconcile_restoration",
    "reconcile_saved_job",
    "recovery_targets",
    "refresh_catalog",
    "remove_downloaded_package",
    "remove_saved_job",
    "remove_update_exclusion",
    "resolve_catalog_candidates",
    "restart_windows",
    "restoration_results",
    "restore_last_scan",
    "resume_scan",
    "review_ethernet_kit",
    "save_last_scan",
    "save_plan",
    "scan_devices",
    "search_hardware_catalog",
    "search_hardware_catalog_all",
    "search_updates",
    "set_ignored",
    "set_tray_language",
    "stage_offline_kit",
    "stage_package",
    "undo_clear_history",
    "verify_downloaded_package",
    "verify_ethernet_kit",
});

// Every command the back end handles, in key order: the window's own and `source_commands`, the
// commands the registered driver sources answer. Each is allowed to the main window by name.
std::vector<std::string_view> own_commands(std::span<const std::string_view> source_commands);

// A permission allows or denies a list of command keys.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The permissions of one provider: the application itself (empty name) or one framework area.
struct Manifest {
  std::string name;
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;  // identifiers of its own permissions; empty when it names none
};

// What a window may do: its label pattern and the permissions it is given. Local capabilities
// apply to pages of the application's own origin only.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local;
  std::vector<std::string> permissions;  // "<manifest>:<identifier>", or "<identifier>" for the application's own
};

struct Grant {
  bool local;
  std::string window_pattern;
};

struct PermissionAuthority {
  std::vector<Manifest> manifests;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

// The key of a command in the resolved lists: the application's commands by name, the
// framework's as "plugin:<area>|<command>".
std::string command_key(std::string_view manifest, std::string_view command);

// The application's manifest over `own` (see own_commands) first, then the framework's.
std::vector<Manifest> permission_manifests(std::span<const std::string_view> own);

// The only capability: the main window's, allowed `own` and the framework's grants.
Capability main_capability(std::span<const std::string_view> own);

Result<PermissionAuthority> resolve_permissions(std::vector<Manifest> manifests, const Capability& capability);

// The check of one call from the page, before the command dispatcher sees it.
Result<void> check_call(const PermissionAuthority& authority, std::string_view command, std::string_view window_label,
                        std::string_view origin);

}  // namespace quillet::context
