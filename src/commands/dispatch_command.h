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
#include "commands/command_arguments.h"
#include "engine/last_scan_store.h"
#include "engine/scan_services.h"

namespace quillet::engine {
class ActivityExporter;
class Engine;
class LifecycleRunner;
class OperationReportBuilder;
class ProtectedOperationProbe;
class RestorePointWaitObserver;
}  // namespace quillet::engine

namespace quillet::sources {
class SourceDownloads;
}  // namespace quillet::sources

namespace quillet::offline {
struct OfflineServices;
}  // namespace quillet::offline

namespace quillet::vendors {
class OfflineKitOperations;
}  // namespace quillet::vendors

namespace quillet::windows_services {
class ScheduleTask;
}  // namespace quillet::windows_services

namespace quillet::commands {

class BlockingPool;
class CatalogPackageServices;
struct PlanCommandServices;
struct RecoveryCommandServices;
struct CommandRequest;
struct UpdaterCommandServices;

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

// A command of a source that the composition root names and registers, so that this layer names
// no source: its name must be one of the services' `source_command_names`.
struct SourceCommand {
  std::string_view name;
  std::function<Result<std::string>(CommandRequest& request)> body;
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
  // None: the offline inventory and kit commands answer that they are not built.
  offline::OfflineServices* offline = nullptr;
  // The kit for a PC without a network that a registered source brings; none: the network adapter
  // kit's commands answer that they are not built.
  vendors::OfflineKitOperations* offline_kit = nullptr;
  // None: the updater's commands answer that they are not built.
  UpdaterCommandServices* updater = nullptr;
  // The sources that review and download a restored last scan's offers of their own; none: such
  // an offer is one that no longer matches.
  const sources::SourceDownloads* source_downloads = nullptr;
  // The commands that the composition root adds to the table, each answering its own way when its
  // source is not built; none: those names answer that they are not built.
  std::span<const SourceCommand> source_commands{};
  // The names of every command the registered sources answer, wired here or not: each is a name of
  // the table, and one without a body answers that it is not built.
  std::span<const std::string_view> source_command_names{};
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

  // Every name of the command table, in byte order: the window's own and the sources'.
  std::span<const std::string_view> command_names() const { return command_names_; }

 private:
  ManagedState& state_;
  BlockingPool& pool_;
  CommandServices services_;
  TrayLanguageHandler set_tray_language_;
  std::vector<std::string_view> command_names_;
};

// The framework's commands that the dispatcher answers too: the updater's, in byte order. The
// window's other framework commands are its own.
std::span<const std::string_view> dispatched_framework_commands();

// The answer of a command whose operation this build does not have.
std::string not_built_text(std::string_view command);

// The names of the table whose operation this build has, and the dispatched framework commands
// when the services have an updater, in byte order: every other name answers not_built_text. The
// window hands the list to the page so that it never asks for the others.
std::vector<std::string_view> built_command_names(const CommandServices& services);

}  // namespace quillet::commands
