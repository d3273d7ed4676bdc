#pragma once

// The operations that move the background schedule from one status to the next
// and mirror it to `schedule.json`. The task registration, the run conditions
// and the due check change the schedule only through these.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "engine/engine.h"
#include "model/scan/schedule.h"

namespace quillet::engine {

// Change only the schedule value given.
Result<void> apply_schedule_preferences(model::Schedule& schedule, const model::Preferences& preferences,
                                        bool task_registered, std::uint64_t now);
void mark_schedule_running(model::Schedule& schedule, std::uint64_t now);
void mark_schedule_waiting(model::Schedule& schedule, std::uint64_t now, std::string_view reason);
// The outcome is the run's receipt or its failure text.
void record_scheduled_outcome(model::Schedule& schedule, std::uint64_t now, const Result<model::ScanReceipt>& outcome);

// Writes the schedule; called only by holders of the schedule lock. A failure
// leaves the in-memory change in place.
Result<void> save_schedule_file(Engine& engine, const model::Schedule& schedule);

// Under the schedule lock: a deferral at the engine's current time, then the file.
Result<void> record_schedule_deferral(Engine& engine, std::string_view reason);

// A scan the user started, with at least one source checked, moves an enabled
// schedule that is not running a full interval on from `now`.
Result<void> advance_schedule_after_scan(Engine& engine, std::uint64_t now);

}  // namespace quillet::engine
