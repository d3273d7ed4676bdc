/*
 * Takes a front-end call by name, runs the matching body on the blocking pool and answers on the
 * call's reply channel. dispatch_command first decides on the calling thread whether the name is
 * known; the body is looked up later, on the pool thread, in the fixed table and then among the
 * services' source commands. The tray language is the exception, handled wholly on the calling
 * thread. The managed engine is shared between threads, so ManagedState guards it with a mutex and
 * take_engine hands out an owning pointer. Submitted tasks keep a plain pointer to the dispatcher,
 * which must therefore outlive them.
 */
#include "commands/dispatch_command.h"

#include <algorithm>
#include <utility>

#include "commands/blocking_pool.h"
#include "commands/command_bodies.h"
#include "context/permissions.h"

namespace quillet::commands {
namespace {

// The body is a plain function pointer, which lets the whole table be constexpr.
struct BuiltCommand {
  std::string_view name;
  CommandBody body;
};

// Grouped by subject, not sorted: export_activity_report stands before execute_catalog_packages,
// so a lookup here has to be linear. An entry alone does not make a command reachable, because
// dispatch_command first wants the name in command_names_ or among the framework commands.
constexpr BuiltCommand kBuiltCommands[] = {
    {"audio_diagnostics", audio_diagnostics_command},
    {"begin_full_scan", begin_full_scan_command},
    {"cancel_operation", cancel_operation_command},
    {"catalog_package_results", catalog_package_results_command},
    {"catalog_resolution_state", catalog_resolution_state_command},
    {"clear_history", clear_history_command},
    {"configure_schedule", configure_schedule_command},
    {"create_restore_point", create_restore_point_command},
    {"display_diagnostics", display_diagnostics_command},
    {"export_activity_report", export_activity_report_command},
    {"execute_catalog_packages", execute_catalog_packages_command},
    {"execute_last_scan_download", execute_last_scan_download_command},
    {"export_diagnostics", export_diagnostics_command},
    {"export_operation_report", export_operation_report_command},
    {"get_catalog_status", get_catalog_status_command},
    {"get_companion_status", get_companion_status_command},
    {"get_history", get_history_command},
    {"get_restart_status", get_restart_status_command},
    {"get_saved_jobs", get_saved_jobs_command},
    {"get_schedule", get_schedule_command},
    {"get_settings", get_settings_command},
    {"get_status", get_status_command},
    {"hardware_catalog_state", hardware_catalog_state_command},
    {"ignore_update", ignore_update_command},
    {"import_catalog", import_catalog_command},
    {"inspect_schedule", inspect_schedule_command},
    {"last_scan_summary", last_scan_summary_command},
    {"network_diagnostics", network_diagnostics_command},
    {"open_companion", open_companion_command},
    {"open_support", open_support_command},
    {"open_terms", open_terms_command},
    {"prepare_catalog_packages", prepare_catalog_packages_command},
    {"prepare_last_scan_download", prepare_last_scan_download_command},
    {"prepare_restart", prepare_restart_command},
    {"prepare_restore_point", prepare_restore_point_command},
    {"refresh_catalog", refresh_catalog_command},
    {"remove_update_exclusion", remove_update_exclusion_command},
    {"restart_windows", restart_windows_command},
    {"restore_last_scan", restore_last_scan_command},
    {"resolve_catalog_candidates", resolve_catalog_candidates_command},
    {"resume_scan", resume_scan_command},
    {"save_last_scan", save_last_scan_command},
    {"scan_devices", scan_devices_command},
    {"search_hardware_catalog", search_hardware_catalog_command},
    {"search_hardware_catalog_all", search_hardware_catalog_all_command},
    {"search_updates", search_updates_command},
    {"set_ignored", set_ignored_command},
    {"undo_clear_history", undo_clear_history_command},
    // The saved-job operations that change the queue.
    {"prepare_saved_job", prepare_saved_job_command},
    {"reconcile_saved_job", reconcile_saved_job_command},
    {"remove_saved_job", remove_saved_job_command},
    {"save_plan", save_plan_command},
    // The manufacturer-catalog package step.
    {"stage_package", stage_package_command},
    // Reviewed plans and carrying them out.
    {"execute_plan", execute_plan_command},
    {"prepare_install", prepare_install_command},
    // The Recovery screen and the reviewed restoration.
    {"execute_restoration", execute_restoration_command},
    {"get_recovery", get_recovery_command},
    {"inspect_recovery", inspect_recovery_command},
    {"prepare_restoration", prepare_restoration_command},
    {"reconcile_restoration", reconcile_restoration_command},
    {"recovery_targets", recovery_targets_command},
    {"restoration_results", restoration_results_command},
    // The offline inventory, the catalog kit and the network adapter kit.
    {"export_offline_inventory", export_offline_inventory_command},
    {"prepare_offline_kit", prepare_offline_kit_command},
    {"export_offline_kit", export_offline_kit_command},
    {"inspect_offline_kit", inspect_offline_kit_command},
    {"stage_offline_kit", stage_offline_kit_command},
    {"review_ethernet_kit", review_ethernet_kit_command},
    {"export_ethernet_kit", export_ethernet_kit_command},
    {"verify_ethernet_kit", verify_ethernet_kit_command},
    // The application's own updater.
    {"plugin:updater|check", updater_check_command},
    {"plugin:updater|download", updater_download_command},
    {"plugin:updater|download_and_install", updater_download_and_install_command},
    {"plugin:updater|install", updater_install_command},
};

// Keep these in byte order, since both dispatch_command and built_command_names search them with
// binary_search. A name that is a prefix of another comes first, as download does before
// download_and_install.
constexpr std::string_view kDispatchedFrameworkCommands[] = {
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
};

// The commands that take no managed state answer a stopped task with the runtime's words alone.
constexpr std::string_view kStatelessCommands[] = {
    "audio_diagnostics", "display_diagnostics", "get_companion_status", "network_diagnostics",
    "open_companion",    "open_support",        "open_terms",
};

// Has no entry in kBuiltCommands because it is answered before the pool is involved;
// built_command_names adds it by hand.
constexpr std::string_view kTrayLanguageCommand = "set_tray_language";
// Set before the pool's description for commands outside the stateless group. A description "shut
// down" reaches scan_devices as "The background operation stopped: shut down", but open_terms as
// just "shut down".
constexpr std::string_view kStoppedPrefix = "The background operation stopped: ";

// Null when the table lacks the name, which sends registered_body on to the source commands.
CommandBody body_of(std::string_view name) {
  const auto found = std::ranges::find(kBuiltCommands, name, &BuiltCommand::name);
  return found == std::end(kBuiltCommands) ? nullptr : found->body;
}

// A command of the table's own first, then one the composition root registered.
std::function<Result<std::string>(CommandRequest&)> registered_body(std::string_view name,
                                                                    const CommandServices& services) {
  // Because the table is asked first, a source command that reuses one of its names is never
  // reached.
  if (const CommandBody body = body_of(name)) return body;
  const auto found = std::ranges::find(services.source_commands, name, &SourceCommand::name);
  // The null becomes an empty std::function. The caller has to test for it, as calling an empty
  // one throws.
  if (found == services.source_commands.end()) return nullptr;
  return found->body;
}

CommandAnswer answer_of(Result<std::string> outcome) {
  // Moving the text out leaves the error's kind intact, so it can still be read afterwards.
  if (!outcome) return {.ok = false, .body = std::move(outcome.error().text), .kind = outcome.error().kind};
  // The kind keeps its default of invalid here and carries no meaning while ok is true.
  return {.ok = true, .body = std::move(*outcome)};
}

// The one step every command shares: its operation runs on the blocking pool, never on the
// window's thread, and its answer passes through unchanged. A task that the pool ends without an
// answer still answers once, with the runtime's description after the given prefix.
void run_engine_operation(BlockingPool& pool, std::function<CommandAnswer()> operation, ReplyChannel reply,
                          std::string_view stopped_prefix) {
  // Each closure owns a copy of the reply channel, so either can answer after this function has
  // returned. The prefix is captured as a view only: its text must outlive the task, which holds
  // for the constant and the empty view that dispatch_command passes.
  pool.submit({
      .run = [operation = std::move(operation), reply] { reply(operation()); },
      .cancelled =
          [reply, stopped_prefix](const std::string& description) {
            reply({.ok = false, .body = std::string(stopped_prefix) + description, .kind = ErrorKind::cancelled});
          },
  });
}

}  // namespace

void ManagedState::manage_engine(std::shared_ptr<engine::Engine> engine) {
  const std::lock_guard lock(mutex_);
  engine_ = std::move(engine);
}

// Returns a copy of the pointer made under the lock, so the caller shares ownership once the lock
// is released.
std::shared_ptr<engine::Engine> ManagedState::engine() const {
  const std::lock_guard lock(mutex_);
  return engine_;
}

Result<std::shared_ptr<engine::Engine>> CommandRequest::take_engine() const {
  // Holding this copy keeps the engine alive for the whole command, even if manage_engine replaces
  // the managed one meanwhile. It is null until an engine has been managed.
  std::shared_ptr<engine::Engine> engine = state.engine();
  if (!engine) {
    return fail(ErrorKind::unavailable,
                "The state `engine` that the command `" + std::string(name) + "` needs is not registered.");
  }
  return engine;
}

std::span<const std::string_view> dispatched_framework_commands() { return kDispatchedFrameworkCommands; }

std::string not_built_text(std::string_view command) {
  return "The command " + std::string(command) + " is not available in this build of Quillet Driver.";
}

// The services are copied, not moved, into services_, so the parameter is still whole when
// command_names_ is built from it. dispatch_command searches that list by halves and relies on its
// byte order.
CommandDispatcher::CommandDispatcher(ManagedState& state, BlockingPool& pool, CommandServices services,
                                     TrayLanguageHandler set_tray_language)
    : state_(state),
      pool_(pool),
      services_(services),
      set_tray_language_(std::move(set_tray_language)),
      command_names_(context::own_commands(services.source_command_names)) {}

bool CommandDispatcher::dispatch_command(CommandCall& call) {
  // The updater's names are accepted on their own list and need not appear in command_names_.
  const bool framework = std::ranges::binary_search(dispatched_framework_commands(), call.name);
  if (!framework && !std::ranges::binary_search(command_names_, call.name)) return false;

  // Taken before the call is moved, so the original reply channel is still usable. Both outcomes
  // return true, because a missing or malformed language is an answered call, not an unknown
  // command.
  if (call.name == kTrayLanguageCommand) {
    CommandArguments arguments(call.name, call.payload);
    auto language = arguments.text("language");
    if (!language) {
      call.reply({.ok = false, .body = std::move(language.error().text), .kind = language.error().kind});
      return true;
    }
    // The handler finishes before the reply goes out, so a successful answer means the language
    // has already been handed over.
    set_tray_language_(*language);
    call.reply({.ok = true, .body = "null"});
    return true;
  }

  // The updater takes no managed state either.
  const bool stateless = framework || std::ranges::find(kStatelessCommands, call.name) != std::end(kStatelessCommands);
  // This empties the caller's object, so every check on call.name has to come before it. The
  // shared copy keeps the name and payload alive for the task, and lets the closure be copied as
  // std::function requires.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  run_engine_operation(
      pool_,
      [this, shared] {
        const auto body = registered_body(shared->name, services_);
        // Reached by a name that is known to the command list but has a body neither in the table
        // nor among the source commands.
        if (!body)
          return CommandAnswer{.ok = false, .body = not_built_text(shared->name), .kind = ErrorKind::unavailable};
        CommandArguments arguments(shared->name, shared->payload);
        // The request refers to the local arguments and to the shared call's name, so a body must
        // not keep it beyond its own return.
        CommandRequest request{.name = shared->name, .arguments = arguments, .state = state_, .services = services_};
        return answer_of(body(request));
      },
      shared->reply, stateless ? std::string_view{} : kStoppedPrefix);
  return true;
}

std::vector<std::string_view> CommandDispatcher::built_command_names() const {
  // The qualification is needed: inside the class the plain name finds this member, which takes no
  // services.
  return commands::built_command_names(services_);
}

std::vector<std::string_view> built_command_names(const CommandServices& services) {
  std::vector<std::string_view> names{kTrayLanguageCommand};
  for (const BuiltCommand& command : kBuiltCommands) {
    const bool framework = std::ranges::binary_search(dispatched_framework_commands(), command.name);
    // The updater's entries are in the table whether or not it is wired, so they are listed only
    // when the services have one.
    if (!framework || services.updater != nullptr) names.push_back(command.name);
  }
  for (const SourceCommand& command : services.source_commands) names.push_back(command.name);
  // The tray name was put first and the table is grouped by subject, so byte order exists only
  // after this sort. It moves set_tray_language behind set_ignored and ahead of stage_offline_kit.
  std::ranges::sort(names);
  return names;
}

}  // namespace quillet::commands
