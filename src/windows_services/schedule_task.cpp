#include "windows_services/schedule_task.h"

#include "base/utf8.h"
#include "model/scan/inventory.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/schedule_state.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {

const json::RecordTable<ScheduleTaskRequest> ScheduleTaskRequest::json_table{
    "ScheduleTaskRequest", json::Strict, json::field("enabled", &ScheduleTaskRequest::enabled),
    json::field("executable", &ScheduleTaskRequest::executable), json::field("mode", &ScheduleTaskRequest::mode)};

const json::RecordTable<ScheduleTaskResponse> ScheduleTaskResponse::json_table{
    "ScheduleTaskResponse", json::Strict, json::field("enabled", &ScheduleTaskResponse::enabled)};

namespace {

constexpr std::string_view kNotAcceptedText =
    "The new schedule was not accepted and the previous Windows task setting could not be restored. Inspect the "
    "schedule and save it again. Change error: ";
constexpr std::string_view kRestorationErrorText = ". Task restoration error: ";

Result<bool> run_task_script(const std::filesystem::path& executable, std::string_view mode, bool enabled,
                             std::chrono::seconds timeout, std::string_view refusal) {
  if (!base::is_valid_utf8(executable.native())) return fail(std::string(kInvalidAppPathText));
  auto request = json::write_checked(
      ScheduleTaskRequest{.enabled = enabled, .executable = executable.native(), .mode = std::string(mode)});
  if (!request) return std::unexpected(request.error());
  auto output = run_windows_query(QueryCall{.script = schedule_task_script(), .request = *request, .timeout = timeout});
  if (!output) return std::unexpected(output.error());
  return read_schedule_task_answer(*output, refusal);
}

// The task state a schedule wants: it exists only for enabled closed-app checks.
bool wants_task(const model::Preferences& preferences) { return preferences.enabled && preferences.run_when_closed; }

// Puts the previous task state back after `change_error`.
Error roll_back(ScheduleTask& task, bool previous_state, const Error& change_error) {
  auto restored = task.configure_schedule_task("configure", previous_state);
  if (restored && *restored == previous_state) {
    return with_context(kPreviousTaskRestoredPrefix, change_error);
  }
  const std::string restoration_error = restored ? std::string(kTaskNotConfirmedText) : restored.error().text;
  return fail(std::string(kNotAcceptedText) + change_error.text + std::string(kRestorationErrorText) +
              restoration_error)
      .error();
}

}  // namespace

Result<bool> read_schedule_task_answer(std::string_view output, std::string_view refusal) {
  auto answer = json::read<ScheduleTaskResponse>(model::strip_byte_order_marks(output));
  if (!answer) return fail(std::string(refusal));
  return answer->enabled;
}

Result<bool> ScriptScheduleTask::configure_schedule_task(std::string_view mode, bool enabled) {
  auto executable = checks_.executable();
  if (!executable) return std::unexpected(executable.error());
  // Removing a task needs no trust in the program; registering one that starts it does,
  // and the checked files stay held until the registration is confirmed.
  CheckHold installation;
  CheckHold publisher;
  if (enabled) {
    auto protected_installation = checks_.check_protected_installation(*executable);
    if (!protected_installation) {
      return std::unexpected(with_context(kProtectedInstallationPrefix, protected_installation.error()));
    }
    installation = std::move(*protected_installation);
    auto signed_by_maker = checks_.verify_publisher(*executable);
    if (!signed_by_maker) return std::unexpected(signed_by_maker.error());
    publisher = std::move(*signed_by_maker);
  }
  return run_task_script(*executable, mode, enabled, kScheduleTaskTimeout, kInvalidTaskReceiptText);
}

Result<bool> ScriptScheduleTask::run_schedule_script() {
  auto executable = checks_.executable();
  if (!executable) return std::unexpected(executable.error());
  return run_task_script(*executable, "inspect", false, kScheduleInspectTimeout, kInvalidTaskInspectionText);
}

Result<model::Schedule> apply_schedule_change(engine::Engine& engine, const model::Schedule& previous,
                                              const model::Preferences& preferences, std::uint64_t now,
                                              ScheduleTask& task) {
  model::Schedule changed = previous;
  if (auto applied = apply_schedule_preferences(changed, preferences, false, now); !applied) {
    return std::unexpected(applied.error());
  }
  const bool wanted = wants_task(preferences);
  const bool previous_state = wants_task(previous.preferences);
  const bool involved = preferences.run_when_closed || previous.task_registered || previous_state;
  if (involved) {
    auto confirmed = task.configure_schedule_task("configure", wanted);
    if (!confirmed) return std::unexpected(roll_back(task, previous_state, confirmed.error()));
    if (*confirmed != wanted) {
      return std::unexpected(roll_back(task, previous_state, fail(std::string(kTaskNotConfirmedText)).error()));
    }
    changed.task_registered = *confirmed;
  }
  if (auto saved = save_schedule_file(engine, changed); !saved) {
    if (!involved) return std::unexpected(with_context(kPreviousTaskRestoredPrefix, saved.error()));
    return std::unexpected(roll_back(task, previous_state, saved.error()));
  }
  return changed;
}

Result<model::Schedule> configure_scan_schedule(engine::Engine& engine, const model::Preferences& preferences,
                                                ScheduleTask& task) {
  if (auto checked = model::check_preferences(preferences); !checked) return std::unexpected(checked.error());
  auto slot = engine.try_take_operation_gate();
  if (!slot) return fail(ErrorKind::busy, kOperationBusyText);
  auto state = engine::lock_schedule_state(engine);
  if (!state) return std::unexpected(state.error());
  engine::ScheduleState& held = **state;
  if (!held) return std::unexpected(held.error());
  if (held->running) return fail(ErrorKind::busy, kScheduledScanRunningText);
  auto changed = apply_schedule_change(engine, *held, preferences, engine.clock().now_unix_seconds(), task);
  if (!changed) return std::unexpected(changed.error());
  *held = *changed;
  return changed;
}

Result<model::Schedule> inspect_scan_schedule(engine::Engine& engine, ScheduleTask& task) {
  auto schedule = engine::read_schedule_state(engine);
  if (!schedule) return std::unexpected(schedule.error());
  auto inspected = task.run_schedule_script();
  if (!inspected) return std::unexpected(inspected.error());
  schedule->task_registered = *inspected;
  if (schedule->preferences.run_when_closed && !*inspected) schedule->message = model::kMissingTaskMessage;
  return schedule;
}

}  // namespace quillet::windows_services
