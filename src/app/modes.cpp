#include "app/modes.h"

#include <atomic>

#include "app/broker_roles.h"
#include "app/console_documents.h"
#include "app/scheduled_scan_mode.h"
#include "platform/console.h"
#include "trust/publisher.h"
#include "windows_services/device_inventory.h"
#include "windows_services/network_diagnostics.h"
#include "windows_services/windows_update_search.h"

namespace quillet::app {
namespace {

Result<std::string> run_scan() {
  // The console run has no one to cancel it.
  const std::atomic<bool> never_stopped{false};
  auto inventory = windows_services::collect_device_inventory(&never_stopped);
  if (!inventory) return std::unexpected(inventory.error());
  return write_console_document(*inventory);
}

Result<std::string> run_search() {
  auto updates = windows_services::search_windows_update_offers();
  if (!updates) return std::unexpected(updates.error());
  return write_console_document(*updates);
}

Result<std::string> run_network() {
  auto diagnostics = windows_services::collect_network_diagnostics();
  if (!diagnostics) return std::unexpected(diagnostics.error());
  return write_console_document(*diagnostics);
}

Result<std::string> run_verify_self() {
  auto executable = platform::current_executable();
  if (!executable) return std::unexpected(executable.error());
  // The folder and file locks of the verification are released when it goes out of scope.
  auto verified = trust::verify_publisher(*executable, std::string(trust::kMakerThumbprint), {}, true);
  if (!verified) return std::unexpected(verified.error());
  return write_console_document(verified->identity());
}

Result<std::string> unavailable_document() { return fail(ErrorKind::unavailable, kModeUnavailableText); }

}  // namespace

Result<void> ProcessStreams::write_output(std::string_view text) { return platform::write_standard_output(text); }

void ProcessStreams::write_error(std::string_view text) { platform::write_standard_error(text); }

Modes production_modes() {
  return Modes{
      .desktop =
          [](bool) {
            platform::write_standard_error(std::string(kModeUnavailableText) + " " + std::string(kUsageLine) + "\n");
            return kExitFailure;
          },
      .scan = run_scan,
      .search = run_search,
      .network = run_network,
      .recovery = unavailable_document,
      .providers = unavailable_document,
      .verify_self = run_verify_self,
      .scheduled_scan = [] { return run_scheduled_scan_mode(); },
      .installer_step =
          [](std::string_view step) { return is_registration_step(step) ? run_registration_step(step) : unavailable_document(); },
      .worker = run_worker_role,
      .restrict_library_search = platform::restrict_library_search};
}

}  // namespace quillet::app
