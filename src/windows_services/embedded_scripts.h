#pragma once

// The PowerShell scripts of scripts/*.ps1 that this library runs, built into the program byte for
// byte. A source that runs a script of its own embeds it in its own library the same way, with a
// table of these entries beside it.

#include <span>
#include <string_view>

namespace quillet::windows_services {

std::string_view device_inventory_script();
std::string_view windows_update_search_script();
std::string_view windows_update_database_search_script();
std::string_view restart_status_script();
std::string_view network_cost_script();
std::string_view restore_frequency_script();
std::string_view schedule_task_script();
std::string_view lifecycle_script();
std::string_view recovery_protection_script();
// The manual restore-point worker over the lifecycle script's store functions.
std::string_view manual_restore_point_script();

struct EmbeddedScript {
  // The script's file name without ".ps1".
  std::string_view name;
  std::string_view text;
};

// This library's scripts.
std::span<const EmbeddedScript> embedded_scripts();

}  // namespace quillet::windows_services
