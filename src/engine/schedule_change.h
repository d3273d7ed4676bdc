#pragma once

// The two schedule commands built on the scheduled task: the task registered or
// removed as the preferences need, `schedule.json` written, and the task put
// back when a later step fails.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/scan/schedule.h"
#include "windows_services/schedule_task.h"

namespace quillet::engine {

inline constexpr std::string_view kTaskNotConfirmedText = "Windows did not confirm the scheduled-task change.";
inline constexpr std::string_view kPreviousTaskRestoredPrefix =
    "The new schedule was not accepted. The previous task setting was restored. ";
inline constexpr std::string_view kOperationBusyText = "Wait for the current operation before changing its schedule.";
inline constexpr std::string_view kScheduledScanRunningText = "The scheduled scan is still running.";

// The new schedule for the preferences, with the task registered or removed as
// they need and `schedule.json` written; the task is put back on a failure.
Result<model::Schedule> apply_schedule_change(Engine& engine, const model::Schedule& previous,
                                              const model::Preferences& preferences, std::uint64_t now,
                                              windows_services::ScheduleTask& task);

// The body of `configure_schedule`: under the operation gate and the schedule lock.
Result<model::Schedule> configure_scan_schedule(Engine& engine, const model::Preferences& preferences,
                                                windows_services::ScheduleTask& task);

// The body of `inspect_schedule`: the stored schedule with the task as Windows
// shows it now. Stores nothing.
Result<model::Schedule> inspect_scan_schedule(Engine& engine, windows_services::ScheduleTask& task);

}  // namespace quillet::engine
