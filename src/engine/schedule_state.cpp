/*
 * Applies status changes to a schedule value and saves it as a JSON state file. The plain
 * transitions touch only the value given, leaving locking and saving to the caller. The deferral
 * and the postponement after a scan do the whole sequence themselves: lock, check that a schedule
 * is held, change it, then save. Since memory changes first, a failed save returns an error but
 * does not undo the change.
 */
#include "engine/schedule_state.h"

#include "json/record.h"
#include "platform/state_file.h"

namespace quillet::engine {

Result<void> apply_schedule_preferences(model::Schedule& schedule, const model::Preferences& preferences,
                                        bool task_registered, std::uint64_t now) {
  return model::apply_preferences(schedule, preferences, now, task_registered);
}

void mark_schedule_running(model::Schedule& schedule, std::uint64_t now) { model::start_check(schedule, now); }

void mark_schedule_waiting(model::Schedule& schedule, std::uint64_t now, std::string_view reason) {
  model::defer_check(schedule, reason, now);
}

void record_scheduled_outcome(model::Schedule& schedule, std::uint64_t now, const Result<model::ScanReceipt>& outcome) {
  if (outcome) {
    model::complete_check(schedule, *outcome, now);
  } else {
    // Only the failure's text reaches the schedule; the error kind is dropped.
    model::fail_check(schedule, outcome.error().text, now);
  }
}

Result<void> save_schedule_file(Engine& engine, const model::Schedule& schedule) {
  // Serialization comes first, so a schedule that cannot be written as JSON never reaches the file
  // write.
  auto bytes = json::write_checked(schedule);
  if (!bytes) return std::unexpected(bytes.error());
  return platform::durable_outcome(
      platform::write_state_file(engine.app_data_dir(), model::kScheduleFile, *bytes, true, engine.uuids()));
}

Result<void> record_schedule_deferral(Engine& engine, std::string_view reason) {
  auto state = lock_schedule_state(engine);
  if (!state) return std::unexpected(state.error());
  ScheduleState& held = **state;
  // The lock can succeed while the schedule it guards is itself an error, so both are checked.
  if (!held) return std::unexpected(held.error());
  mark_schedule_waiting(*held, engine.clock().now_unix_seconds(), reason);
  return save_schedule_file(engine, *held);
}

Result<void> advance_schedule_after_scan(Engine& engine, std::uint64_t now) {
  auto state = lock_schedule_state(engine);
  if (!state) return std::unexpected(state.error());
  ScheduleState& held = **state;
  if (!held) return std::unexpected(held.error());
  // A disabled or running schedule is a success without a write, which keeps a user's scan from
  // disturbing a check in progress.
  if (!held->preferences.enabled || held->running) return {};
  model::note_user_search(*held, now);
  return save_schedule_file(engine, *held);
}

}  // namespace quillet::engine
