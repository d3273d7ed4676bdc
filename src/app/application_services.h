#pragma once

// Everything the window's commands and its background schedule reach, built in one place from
// what only the desktop shell has (its file dialogs) and from every registered source: the
// lifecycle and its lease, recovery and plans, the scans, the sources' own operations and
// commands, the package library, the offline kits, the schedule and the updater. The shell names
// no source and holds one of these.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/broker_roles.h"
#include "app/package_library_wiring.h"
#include "app/plan_wiring.h"
#include "app/recovery_wiring.h"
#include "app/scan_sources.h"
#include "app/updater_wiring.h"
#include "app/window_sources.h"
#include "base/clock.h"
#include "catalog_web/catalog_transport.h"
#include "commands/activity_export.h"
#include "commands/dispatch_command.h"
#include "commands/file_dialogs.h"
#include "downloads/network_policy.h"
#include "engine/protected_operation_services.h"
#include "engine/scheduled_run.h"
#include "offline/offline_operations.h"
#include "offline/operation_report.h"
#include "platform/data_protection.h"
#include "vendors/common/source_services.h"
#include "windows_services/schedule_task.h"

namespace quillet::app {

// Where the application reaches the world outside this PC. The window leaves both unset and gets
// the product's network policy and the real catalog site; a test lends a local server's.
struct ApplicationReach {
  // The vendor sources, their downloads and the catalog packages; none: the production policy. It
  // must outlive the services.
  const downloads::NetworkPolicy* network = nullptr;
  // The update catalog's search pages; none: the real site.
  std::optional<catalog_web::CatalogSite> catalog_site{};
};

class ApplicationServices {
 public:
  // The dialogs must outlive it.
  explicit ApplicationServices(commands::FileDialogs& dialogs, ApplicationReach reach = {});
  ApplicationServices(const ApplicationServices&) = delete;
  ApplicationServices& operator=(const ApplicationServices&) = delete;

  // The application's own updater over the local data folder: each download event's JSON goes to
  // `publish_download_event`, and `installer_started` is called once the update installer runs.
  void make_updater(const std::filesystem::path& local_data_folder,
                    std::function<void(std::string payload)> publish_download_event,
                    std::function<void()> installer_started);

  // The window's commands' services; the stored last scan is kept under `protection` for the user
  // `user_key`, which must outlive them.
  commands::CommandServices command_services(platform::DataProtection& protection, std::string user_key);

  engine::ProtectedOperationProbe& probe() { return probe_; }
  engine::ScheduledRunner& schedule_runner() { return schedule_runner_; }

 private:
  base::SystemWallClock wall_clock_;
  base::SystemMonotonicClock monotonic_clock_;
  base::ThreadSleeper sleeper_;
  const downloads::NetworkPolicy& network_;
  engine::UnavailableProbe probe_;
  commands::DialogActivityExporter activity_exporter_;
  // Report export and stored results run the lifecycle script under the application's own lease coordination.
  LifecycleWiring lifecycle_;
  RecoveryWiring recovery_{lifecycle_};
  PlanWiring plans_{lifecycle_, recovery_.services()};
  offline::reports::OperationReports report_builder_{wall_clock_};
  AppScanServices scan_services_;
  // The vendor package library, whose sources' checks observe this PC read-only.
  PackageLibraryWiring package_library_{scan_services_.services().windows};
  // The sources' own operations read the device inventory through the scan's Windows services,
  // ask for folders and files through the window's dialogs and run their protected steps' read-only
  // scripts under the application's lease coordination.
  vendors::SourceServices source_services_;
  WindowSources sources_{source_services_, &package_library_.operations()};
  // The offline inventory and the catalog kit read this PC's devices the same way and ask for
  // their files through the window's dialogs.
  offline::OfflineServices offline_;
  windows_services::ScriptScheduleTask schedule_task_;
  // The due checks share the window's scan services, and with them the catalog's search state.
  std::unique_ptr<engine::ScheduledRunContext> schedule_context_;
  engine::ScheduledRunner schedule_runner_;
  std::unique_ptr<UpdaterWiring> updater_;
};

}  // namespace quillet::app
