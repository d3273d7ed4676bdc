/*
 * Assembles the services behind the window's commands and the scheduled scans, then lends them
 * out. Construction settles the network policy and the catalog site first, and the scan services
 * built on them supply the Windows services that the sources and the offline work share. The
 * updater is added by a separate call, and the command services are a bundle of references and
 * pointers into this object.
 */
#include "app/application_services.h"

#include <utility>

#include "app/scheduled_scan_mode.h"
#include "app/source_registrations.h"
#include "app/update_installer.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"

namespace quillet::app {

// Members are built in the order the class declares them, not the order listed here: the policy
// before the scan services, those before the lambda that borrows their Windows services, and the
// schedule context before the runner that dereferences it. An absent catalog site becomes a
// default CatalogSite.
ApplicationServices::ApplicationServices(commands::FileDialogs& dialogs, ApplicationReach reach)
    : network_(reach.network != nullptr ? *reach.network : downloads::production_network_policy()),
      activity_exporter_(dialogs, base::system_uuid_source()),
      scan_services_(std::move(reach.catalog_site).value_or(catalog_web::CatalogSite{}),
                     catalog_web::SearchClocks{wall_clock_, monotonic_clock_, sleeper_},
                     commands::json_file_picker(dialogs), network_),
      source_services_{
          .network = network_,
          .package_sources = product_package_sources(),
          .collect_inventory =
              [&windows = scan_services_.services().windows] { return windows.collect_device_inventory(nullptr); },
          .pick_folder = commands::folder_picker(dialogs),
          .pick_json_file = commands::json_file_picker(dialogs),
          .coordination = lifecycle_.coordination()},
      offline_{.pick_inventory_export = commands::inventory_export_picker(dialogs),
               .pick_json_file = commands::json_file_picker(dialogs),
               .windows = scan_services_.services().windows},
      schedule_task_(installation_checks()),
      schedule_context_(engine_scan_run_context(scan_services_)),
      schedule_runner_(*schedule_context_, schedule_task_) {}

// Call this before command_services, which reads the updater once: a bundle made earlier keeps its
// null updater. A second call destroys the previous updater, and with it whatever its services
// lent out.
void ApplicationServices::make_updater(const std::filesystem::path& local_data_folder,
                                       std::function<void(std::string payload)> publish_download_event,
                                       std::function<void()> installer_started) {
  updater_ = std::make_unique<UpdaterWiring>(
      local_data_folder, std::move(publish_download_event),
      update_installer_self_upgrade(
          {.pinned_thumbprint = installation_thumbprint(), .arguments = configured_installer_arguments()},
          std::move(installer_started)));
}

// The bundle borrows nearly everything from this object, so it must not outlive it. Until
// make_updater has run, the updater entry is null.
commands::CommandServices ApplicationServices::command_services(platform::DataProtection& protection,
                                                                std::string user_key) {
  return commands::CommandServices{.activity_exporter = activity_exporter_,
                                   .lifecycle = lifecycle_.runner(),
                                   .report_builder = report_builder_,
                                   .scan = scan_services_.services(),
                                   .schedule_task = schedule_task_,
                                   .last_scan = {.protection = protection, .user_key = std::move(user_key)},
                                   .catalog_packages = &scan_services_.catalog_packages(),
                                   .recovery = &recovery_.services(),
                                   .plans = &plans_.services(),
                                   .probe = &probe_,
                                   .restore_point_wait = &plans_.services().restore_points,
                                   .offline = &offline_,
                                   .offline_kit = sources_.offline_kit(),
                                   .updater = updater_ != nullptr ? updater_->services() : nullptr,
                                   .source_downloads = &sources_.downloads(),
                                   .source_commands = sources_.commands(),
                                   .source_command_names = source_command_names()};
}

}  // namespace quillet::app
