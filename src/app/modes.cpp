#include "app/modes.h"

#include <atomic>

#include "app/broker_roles.h"
#include "app/console_documents.h"
#include "app/scheduled_scan_mode.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/folder_removal.h"
#include "platform/system_paths.h"
#include "trust/publisher.h"
#include "vendors/oem/oem_discovery.h"
#include "windows_services/device_inventory.h"
#include "windows_services/network_diagnostics.h"
#include "windows_services/windows_update_search.h"

namespace quillet::app {
namespace {

Result<ConsoleAnswer> answer_of(Result<std::string> document, std::string remark = {}) {
  if (!document) return std::unexpected(std::move(document.error()));
  return ConsoleAnswer{.document = std::move(*document), .remark = std::move(remark)};
}

Result<ConsoleAnswer> run_scan() {
  // The console run has no one to cancel it.
  const std::atomic<bool> never_stopped{false};
  auto inventory = windows_services::collect_device_inventory(&never_stopped);
  if (!inventory) return std::unexpected(inventory.error());
  return answer_of(write_console_document(*inventory));
}

Result<ConsoleAnswer> run_search() {
  auto updates = windows_services::search_windows_update_offers();
  if (!updates) return std::unexpected(updates.error());
  // An empty list alone would not tell a person whether the search ran.
  return answer_of(write_console_document(*updates), updates->empty() ? std::string(kNoOffersRemark) : std::string());
}

Result<ConsoleAnswer> run_network() {
  auto diagnostics = windows_services::collect_network_diagnostics();
  if (!diagnostics) return std::unexpected(diagnostics.error());
  return answer_of(write_console_document(*diagnostics));
}

// The driver service's list of protected operations that can be looked at again.
Result<ConsoleAnswer> run_recovery() {
  base::RandomUuidSource uuids;
  auto identity = uuids.next_v4();
  if (!identity) return std::unexpected(identity.error());
  LifecycleWiring lifecycle;
  auto listing = lifecycle.runner().run_lifecycle_request({.operation_id = std::move(*identity),
                                                           .action = model::LifecycleAction::RecoveryList,
                                                           .update_ids = {},
                                                           .accept_eula = false,
                                                           .expected_binding_hash = std::nullopt});
  if (!listing) return std::unexpected(listing.error());
  return answer_of(write_console_document(*listing));
}

// The deployment-catalog discovery over this PC. Its short-lived cabinets go to
// a folder made new for this run: a fixed name in the shared temporary folder
// could be another user's folder, made there first.
Result<ConsoleAnswer> run_providers() {
  const std::atomic<bool> never_stopped{false};
  auto inventory = windows_services::collect_device_inventory(&never_stopped);
  if (!inventory) return std::unexpected(inventory.error());
  base::RandomUuidSource uuids;
  auto run = uuids.next_v4();
  if (!run) return std::unexpected(run.error());
  const std::filesystem::path folder =
      platform::temporary_folder() / (std::string(kProvidersMetadataFolder) + "-" + *run);
  if (auto made = platform::create_new_folder(folder); !made) return std::unexpected(made.error());
  base::SystemWallClock clock;
  const vendors::oem::ProviderDiscovery discovery = vendors::oem::discover_oem_catalogs(
      inventory->machine, folder, {.network = downloads::production_network_policy(), .clock = clock, .uuids = uuids});
  // Every cabinet is gone by now; a folder left behind is only an empty one.
  (void)platform::remove_empty_folder(folder);
  return answer_of(write_console_document(discovery));
}

Result<ConsoleAnswer> run_verify_self() {
  auto executable = platform::current_executable();
  if (!executable) return std::unexpected(executable.error());
  // The folder and file locks of the verification are released when it goes out of scope.
  auto verified = trust::verify_publisher(*executable, std::string(trust::kMakerThumbprint), {}, true);
  if (!verified) return std::unexpected(verified.error());
  return answer_of(write_console_document(verified->identity()));
}

}  // namespace

Result<void> ProcessStreams::write_output(std::string_view text) { return platform::write_standard_output(text); }

void ProcessStreams::write_error(std::string_view text) { platform::write_standard_error(text); }

Modes production_modes() {
  return Modes{// The process entry puts the window in.
               .desktop = {},
               .scan = run_scan,
               .search = run_search,
               .network = run_network,
               .recovery = run_recovery,
               .providers = run_providers,
               .verify_self = run_verify_self,
               .scheduled_scan = [] { return run_scheduled_scan_mode(); },
               // The installer switches are the registration steps and the upgrade steps.
               .installer_step = [](std::string_view step) -> Result<std::string> {
                 if (is_registration_step(step)) return run_registration_step(step);
                 return run_upgrade_step(step);
               },
               .worker = run_worker_role,
               .restrict_library_search = platform::restrict_library_search};
}

}  // namespace quillet::app
