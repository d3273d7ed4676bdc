/*
 * Changes the background schedule so that the Windows task, the file and the in-memory value
 * agree, and reports the task's current state. A change is built on a copy, then applied to the
 * task, then written to the file, and only then stored in memory. A failure after the task was
 * asked to change sends the task back to what the previous preferences wanted. Changing needs the
 * operation gate and then the schedule lock, both held until the function returns.
 */
#include "engine/schedule_change.h"

#include <string>

#include "engine/engine_state.h"
#include "engine/schedule_state.h"

namespace quillet::engine {
namespace {

constexpr std::string_view kNotAcceptedText =
    "The new schedule was not accepted and the previous Windows task setting could not be restored. Inspect the "
    "schedule and save it again. Change error: ";
constexpr std::string_view kRestorationErrorText = ". Task restoration error: ";

// The task state a schedule wants: it exists only for enabled closed-app checks.
bool wants_task(const model::Preferences& preferences) { return preferences.enabled && preferences.run_when_closed; }

// Puts the previous task state back after `change_error`.
Error roll_back(windows_services::ScheduleTask& task, bool previous_state, const Error& change_error) {
  // Restoration counts only when the call succeeds and reports the requested state. If
  // `previous_state` is true and the call returns false, the unconfirmed-task text joins the
  // original error in the message.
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

Result<model::Schedule> apply_schedule_change(Engine& engine, const model::Schedule& previous,
                                              const model::Preferences& preferences, std::uint64_t now,
                                              windows_services::ScheduleTask& task) {
  model::Schedule changed = previous;
  // Registration starts as false and is replaced below once the task call is confirmed. If the
  // task is not involved, false stays, which matches the previous schedule.
  if (auto applied = apply_schedule_preferences(changed, preferences, false, now); !applied) {
    return std::unexpected(applied.error());
  }
  const bool wanted = wants_task(preferences);
  const bool previous_state = wants_task(previous.preferences);
  // The task is left alone only when neither the old nor the new settings concern it. Turning
  // `run_when_closed` off on an enabled schedule gives `wanted` false and `previous_state` true,
  // so the task must still be called to remove it.
  const bool involved = preferences.run_when_closed || previous.task_registered || previous_state;
  if (involved) {
    auto confirmed = task.configure_schedule_task("configure", wanted);
    // Even a failed call is rolled back, because an error does not prove that the task is
    // unchanged.
    if (!confirmed) return std::unexpected(roll_back(task, previous_state, confirmed.error()));
    if (*confirmed != wanted) {
      return std::unexpected(roll_back(task, previous_state, fail(std::string(kTaskNotConfirmedText)).error()));
    }
    changed.task_registered = *confirmed;
  }
  if (auto saved = save_schedule_file(engine, changed); !saved) {
    // No task call was made on this path, so there is nothing to undo.
    if (!involved) return std::unexpected(with_context(kPreviousTaskRestoredPrefix, saved.error()));
    return std::unexpected(roll_back(task, previous_state, saved.error()));
  }
  return changed;
}

Result<model::Schedule> configure_scan_schedule(Engine& engine, const model::Preferences& preferences,
                                                windows_services::ScheduleTask& task) {
  // Invalid preferences are refused before the gate or the lock is taken.
  if (auto checked = model::check_preferences(preferences); !checked) return std::unexpected(checked.error());
  auto slot = engine.try_take_operation_gate();
  if (!slot) return fail(ErrorKind::busy, kOperationBusyText);
  auto state = lock_schedule_state(engine);
  if (!state) return std::unexpected(state.error());
  ScheduleState& held = **state;
  if (!held) return std::unexpected(held.error());
  // A running check will still record its outcome in this schedule, so its settings are not
  // replaced meanwhile.
  if (held->running) return fail(ErrorKind::busy, kScheduledScanRunningText);
  auto changed = apply_schedule_change(engine, *held, preferences, engine.clock().now_unix_seconds(), task);
  if (!changed) return std::unexpected(changed.error());
  *held = *changed;
  return changed;
}

Result<model::Schedule> inspect_scan_schedule(Engine& engine, windows_services::ScheduleTask& task) {
  auto schedule = read_schedule_state(engine);
  if (!schedule) return std::unexpected(schedule.error());
  auto inspected = task.run_schedule_script();
  if (!inspected) return std::unexpected(inspected.error());
  schedule->task_registered = *inspected;
  // The message is replaced only in the returned schedule, and only when closed-app checks are
  // chosen but the task is absent.
  if (schedule->preferences.run_when_closed && !*inspected) schedule->message = model::kMissingTaskMessage;
  return schedule;
}

}  // namespace quillet::engine
