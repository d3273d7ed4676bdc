// The settings, history, schedule and export commands.

#include <algorithm>
#include <vector>

#include "commands/command_bodies.h"
#include "engine/activity_history.h"
#include "engine/diagnostic_export.h"
#include "engine/operation_report.h"
#include "engine/schedule_change.h"
#include "engine/settings_operations.h"
#include "json/record.h"
#include "model/scan/history.h"
#include "model/scan/schedule.h"
#include "model/scan/settings.h"
#include "windows_services/schedule_task.h"

namespace quillet::commands {
namespace {

// The clear has an answer of its own and not the history, so the page learns the outcome of the
// clearing from this record.
Result<std::string> encode_history_clear_result(const model::HistoryClearResult& result) {
  return json::write_checked(result);
}
Result<std::string> encode_history_restore_result(const model::HistoryRestoreResult& result) {
  return json::write_checked(result);
}
// Every command that reads or changes the settings answers through this encoder, so after a change
// the page receives the same shape as from a plain read.
Result<std::string> encode_settings(const model::Settings& settings) { return json::write_checked(settings); }
Result<std::string> encode_schedule(const model::Schedule& schedule) { return json::write_checked(schedule); }

}  // namespace
namespace {

// The languages the export dialog has a title in.
constexpr std::string_view kExportLanguages[] = {"en", "it", "fr", "es", "de", "pt"};

}  // namespace

// Takes no arguments, and needs no encoder from this file because answer_record gets the engine's
// outcome directly.
Result<std::string> get_history_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return answer_record(engine::read_activity(**engine));
}

Result<std::string> clear_history_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The page sends the ids of the entries it expects to clear, and the engine receives that list
  // with the request. A list that cannot be read ends the command before the history is touched.
  auto ids = request.arguments.text_list("expectedEntryIds");
  if (!ids) return std::unexpected(std::move(ids.error()));
  return answer_with(engine::clear_activity(**engine, *ids), encode_history_clear_result);
}

Result<std::string> undo_clear_history_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The token is passed to the engine unexamined; whether it still matches a cleared history is
  // for the engine to say, and its refusal is returned as the command's error.
  auto token = request.arguments.text("undoToken");
  if (!token) return std::unexpected(std::move(token.error()));
  return answer_with(engine::undo_clear_activity(**engine, *token), encode_history_restore_result);
}

Result<std::string> export_activity_report_command(CommandRequest& request) {
  // The language is checked before the engine is looked at: a wrong one never reaches it.
  auto language = request.arguments.text("language");
  if (!language) return std::unexpected(std::move(language.error()));
  // The comparison is exact, so `en` passes while `EN` and `en-US` are refused. Reaching the end
  // of the array means no entry matched.
  if (std::ranges::find(kExportLanguages, *language) == std::end(kExportLanguages)) {
    // The accepted words are written out again in this message, so a language added to the array
    // must be added here too, or the refusal would give an incomplete list.
    return fail(request.arguments.invalid_text(
        "language", "unknown variant `" + *language + "`, expected one of `en`, `it`, `fr`, `es`, `de`, `pt`"));
  }
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The export's outcome is returned without an encoder, so the text the engine gives is the
  // answer itself.
  return engine::export_activity_feed(**engine, request.services.activity_exporter, *language);
}

// The settings come from the engine as a snapshot and are only encoded here; nothing is changed.
Result<std::string> get_settings_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return answer_with(engine::snapshot_settings(**engine), encode_settings);
}

// One command serves both directions: true ignores the device and false takes that back. The flag
// is required, so a call that omits it changes nothing.
Result<std::string> set_ignored_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto device_id = request.arguments.text("deviceId");
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  auto ignored = request.arguments.required_bool("ignored");
  if (!ignored) return std::unexpected(std::move(ignored.error()));
  return answer_with(engine::set_device_ignored(**engine, *device_id, *ignored), encode_settings);
}

// Adding an exclusion takes an update's id, while removing one takes the key of the exclusion
// entry. The two are separate arguments and the page must not send one for the other.
Result<std::string> ignore_update_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto update_id = request.arguments.text("updateId");
  if (!update_id) return std::unexpected(std::move(update_id.error()));
  return answer_with(engine::add_update_exclusion(**engine, *update_id), encode_settings);
}

Result<std::string> remove_update_exclusion_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto key = request.arguments.text("key");
  if (!key) return std::unexpected(std::move(key.error()));
  return answer_with(engine::remove_update_exclusion_entry(**engine, *key), encode_settings);
}

// Answers from the engine alone, without the scheduled-task service that the inspect and configure
// commands hand over.
Result<std::string> get_schedule_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return answer_with(engine::read_schedule_state(**engine), encode_schedule);
}

// Answers with the same record as the plain read, but the engine is also given the task service to
// work with.
Result<std::string> inspect_schedule_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return answer_with(engine::inspect_scan_schedule(**engine, request.services.schedule_task), encode_schedule);
}

Result<std::string> configure_schedule_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The whole preferences object is converted to the model's type in one step. If that fails, the
  // engine is never called, so neither the stored schedule nor the task is changed by a malformed
  // request.
  auto preferences = request.arguments.record<model::Preferences>("preferences");
  if (!preferences) return std::unexpected(std::move(preferences.error()));
  return answer_with(engine::configure_scan_schedule(**engine, *preferences, request.services.schedule_task),
                     encode_schedule);
}

Result<std::string> export_diagnostics_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return answer_record(engine::export_diagnostic_summary(**engine));
}

// The operation id selects what is reported. The engine gets the lifecycle and report-builder
// services as well, which the diagnostic export does without.
Result<std::string> export_operation_report_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto operation_id = request.arguments.text("operationId");
  if (!operation_id) return std::unexpected(std::move(operation_id.error()));
  return answer_record(engine::export_operation_report_file(**engine, request.services.lifecycle,
                                                            request.services.report_builder, *operation_id));
}

}  // namespace quillet::commands
