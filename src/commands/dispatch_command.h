#pragma once

// The one handler of every command the front-end invokes: it matches the name against the
// command table, starts the command's call on the blocking pool and answers exactly once on the
// call's reply channel. The window's permission check has already passed when a call gets here.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/blocking_pool.h"
#include "commands/command_arguments.h"
#include "engine/activity_exporter.h"
#include "engine/engine.h"
#include "engine/last_scan_store.h"
#include "engine/plan_creation.h"
#include "engine/plan_execution.h"
#include "engine/protected_operation_services.h"
#include "engine/scan_sources.h"
#include "engine/source_downloads.h"
#include "native_devices/restoration_inspection.h"
#include "offline/offline_operations.h"
#include "recovery/recovery_launcher.h"
#include "recovery/restart_request.h"
#include "recovery/restart_state.h"
#include "recovery/restoration_plan.h"
#include "recovery/restoration_settlement.h"
#include "updater/app_updater.h"
#include "vendors/amd/amd_chipset_download.h"
#include "vendors/amd/amd_graphics_download.h"
#include "vendors/intel/intel_download.h"
#include "vendors/library/library_operations.h"
#include "vendors/msi/lan_install_operations.h"
#include "vendors/msi/msi_download_operations.h"
#include "vendors/nvidia/nvidia_download.h"
#include "vendors/oem_packs/pack_operations.h"
#include "windows_services/schedule_task.h"

namespace quillet::app {

class CatalogPackageServices;

// What the restart, restore-point and recovery commands reach; each must outlive the dispatcher.
struct RecoveryCommandServices {
  recovery::RecoveryLauncher& launcher;
  recovery::RestartEvidence& evidence;
  recovery::RestartControl& restart;
  // Sees a restoration's device again for its reconciliation.
  recovery::RestorationObserver& observer;
  // The native inspection's package checks and boundary locks.
  const hardware_queries::RestorationServices& native;
  // What a restoration review reads besides the protected records.
  const recovery::PlanEvidence& plan_evidence;
};

// What the plan commands reach beyond the scan's inventory and the lifecycle
// runner; each must outlive the dispatcher.
struct PlanCommandServices {
  engine::RestorePointWaitObserver& restore_points;
  engine::PlanExecutionServices& execution;
};

// What the application-update commands reach; the updater must outlive the dispatcher.
struct UpdaterCommandServices {
  updater::AppUpdater& updater;
  // Sends one download event's JSON to the page, which shows the download's progress from them.
  std::function<void(std::string payload)> publish_download_event;
};

// Success carries the answer as compact JSON text; failure one text, which the page receives as
// its rejection, and the failure's kind, by which the page decides what the refusal means.
struct CommandAnswer {
  bool ok = false;
  std::string body{};
  ErrorKind kind = ErrorKind::invalid;
};

using ReplyChannel = std::function<void(CommandAnswer)>;

struct CommandCall {
  std::string name{};
  CommandPayload payload{};
  ReplyChannel reply{};
};

// The state that set-up registers for the commands. Until the engine is open (and for good when
// opening it failed) the commands that need it answer the missing-state text.
class ManagedState {
 public:
  void manage_engine(std::shared_ptr<engine::Engine> engine);
  std::shared_ptr<engine::Engine> engine() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<engine::Engine> engine_;
};

// The subsystems above the engine that the commands reach; each must outlive the dispatcher.
struct CommandServices {
  engine::ActivityExporter& activity_exporter;
  engine::LifecycleRunner& lifecycle;
  engine::OperationReportBuilder& report_builder;
  engine::ScanServices scan;
  windows_services::ScheduleTask& schedule_task;
  engine::LastScanStore last_scan;
  // None: the catalog package commands answer that they are not built.
  CatalogPackageServices* catalog_packages = nullptr;
  // None: the restart and restore-point commands answer that they are not built.
  RecoveryCommandServices* recovery = nullptr;
  // None: prepare_install and execute_plan answer that they are not built.
  PlanCommandServices* plans = nullptr;
  // None: a saved job's unreadable result is never taken as an operation that did not start.
  engine::ProtectedOperationProbe* probe = nullptr;
  // None: a saved job's new review knows no restore-point wait.
  engine::RestorePointWaitObserver* restore_point_wait = nullptr;
  // None: prepare_vendor_download and execute_vendor_download answer that they are not built.
  vendors::nvidia::NvidiaDownloadOperations* nvidia_downloads = nullptr;
  // None: prepare_graphics_download and execute_graphics_download answer that they are not built.
  vendors::amd::AmdGraphicsDownloadOperations* amd_graphics_downloads = nullptr;
  // None: prepare_chipset_download and execute_chipset_download answer that they are not built.
  vendors::amd::AmdChipsetDownloadOperations* amd_chipset_downloads = nullptr;
  // None: prepare_intel_download and execute_intel_download answer that they are not built.
  vendors::intel::IntelDownloadOperations* intel_downloads = nullptr;
  // None: the Micro-Star download, listing and removal commands answer that they are not built.
  vendors::msi::MsiDownloadOperations* msi_downloads = nullptr;
  // None: prepare_msi_install and execute_msi_install answer that they are not built.
  vendors::msi::MsiLanInstallOperations* msi_lan_install = nullptr;
  // None: stage_provider_pack and the interrupted-download commands answer that they are not built.
  vendors::oem::PackOperations* oem_packs = nullptr;
  // None: the vendor package library's commands answer that they are not built.
  vendors::library::PackageLibraryOperations* package_library = nullptr;
  // None: the offline inventory and kit commands answer that they are not built.
  offline::OfflineServices* offline = nullptr;
  // None: the updater's commands answer that they are not built.
  UpdaterCommandServices* updater = nullptr;
  // The sources that review and download a restored last scan's offers of their own; none: such
  // an offer is one that no longer matches.
  const engine::SourceDownloads* source_downloads = nullptr;
};

// What one command's body gets on the pool thread.
struct CommandRequest {
  std::string_view name;
  CommandArguments& arguments;
  const ManagedState& state;
  CommandServices& services;

  // The managed engine, or the missing-state text naming it and the command.
  Result<std::shared_ptr<engine::Engine>> take_engine() const;
};

// A command's work: its answer as JSON text, or its failure text.
using CommandBody = Result<std::string> (*)(CommandRequest& request);

// The one command that answers on the calling thread, with its decoded `language`.
using TrayLanguageHandler = std::function<void(std::string_view language)>;

class CommandDispatcher {
 public:
  CommandDispatcher(ManagedState& state, BlockingPool& pool, CommandServices services,
                    TrayLanguageHandler set_tray_language);

  // True when the name is a command of the table: the call is then started (or, for the tray
  // language, answered) and owned by the command. False leaves the call untouched, for the
  // framework's not-found answer.
  bool dispatch_command(CommandCall& call);

  // built_command_names of this dispatcher's services.
  std::vector<std::string_view> built_command_names() const;

 private:
  ManagedState& state_;
  BlockingPool& pool_;
  CommandServices services_;
  TrayLanguageHandler set_tray_language_;
};

// Every name of the command table, in byte order.
std::span<const std::string_view> command_names();

// The framework's commands that the dispatcher answers too: the updater's, in byte order. The
// window's other framework commands are its own.
std::span<const std::string_view> dispatched_framework_commands();

// The answer of a command whose operation this build does not have.
std::string not_built_text(std::string_view command);

// The names of the table whose operation this build has, and the dispatched framework commands
// when the services have an updater, in byte order: every other name answers not_built_text. The
// window hands the list to the page so that it never asks for the others.
std::vector<std::string_view> built_command_names(const CommandServices& services);

}  // namespace quillet::app
