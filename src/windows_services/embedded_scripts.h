#pragma once

// The PowerShell scripts of scripts/*.ps1, built into the program byte for byte.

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
std::string_view msi_install_preflight_script();
std::string_view nvidia_preflight_script();

struct EmbeddedScript {
  // The script's file name without ".ps1".
  std::string_view name;
  std::string_view text;
};

std::span<const EmbeddedScript> embedded_scripts();

}  // namespace quillet::windows_services
