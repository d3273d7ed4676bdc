#pragma once

// What the "driver-schedule" thread needs from the background schedule built
// above the engine, and the pause between its due checks.

#include <chrono>
#include <stop_token>

#include "base/result.h"

namespace quillet::engine {

class Engine;

// The calls the thread makes; their outcomes are ignored by the thread.
class ScheduleServices {
 public:
  virtual ~ScheduleServices() = default;
  // Runs the scheduled-task script once to migrate a task of an earlier version.
  virtual Result<void> migrate_schedule_task() = 0;
  // One due check of the background schedule.
  virtual Result<void> run_scheduled_scan(Engine& engine) = 0;
};

// The pause between two due checks, cut short when the thread is asked to stop.
class ScheduleWaiter {
 public:
  virtual ~ScheduleWaiter() = default;
  // False when `stop` was requested before or during the wait.
  virtual bool wait(std::stop_token stop, std::chrono::seconds duration) = 0;
};

class InterruptibleWaiter final : public ScheduleWaiter {
 public:
  bool wait(std::stop_token stop, std::chrono::seconds duration) override;
};

}  // namespace quillet::engine
