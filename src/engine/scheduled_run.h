#pragma once

// The due check: whether the background schedule should run a read-only source
// check now, the run itself as an engine operation, and the outcome recorded in
// the schedule. It never downloads, installs or restarts anything.

#include <optional>
#include <string_view>

#include "base/guarded.h"
#include "base/result.h"
#include "engine/engine.h"
#include "engine/schedule_services.h"
#include "model/scan/schedule.h"
#include "model/scan/update_search.h"
#include "windows_services/background_conditions.h"
#include "windows_services/schedule_task.h"

namespace quillet::engine {

inline constexpr std::string_view kScheduledRunKind = "search";
inline constexpr std::string_view kScheduledRunLabel = "Running the scheduled source check";
inline constexpr std::string_view kBusyDeferralText = "Waiting for the current operation or restart request to finish.";
inline constexpr std::string_view kOpenDriverReviewText = "Waiting for your open driver review to finish or expire.";
inline constexpr std::string_view kOpenReviewText = "Waiting for your open review to finish or expire.";
inline constexpr std::string_view kContextUncheckedPrefix = "Windows context could not be checked. ";

// What a due check reaches beyond the engine.
class ScheduledRunContext {
 public:
  virtual ~ScheduledRunContext() = default;
  virtual Result<windows_services::BackgroundConditions> read_conditions() = 0;
  // The engine's update search over every source with its default options.
  virtual Result<model::UpdateSearch> search_all_sources(Engine& engine) = 0;
};

// Whether a plan or review the engine holds has not expired yet.
Result<bool> has_open_review(Engine& engine);

Result<model::ScanReceipt> build_scan_receipt(Engine& engine, const model::UpdateSearch& search);

// The run as an engine operation: its receipt, nothing when no run started, or
// its failure. The schedule is marked running before the search starts.
Result<std::optional<model::ScanReceipt>> perform_scheduled_search(Engine& engine, ScheduledRunContext& context);

// One due check: true when a run took place and its outcome was recorded, false
// when no run took place. `guard` keeps due checks of one engine from overlapping.
Result<bool> run_scheduled_scan(Engine& engine, ScheduledRunContext& context, base::Gate& guard);

// The schedule services of the "driver-schedule" thread and the scheduled mode.
class ScheduledRunner final : public ScheduleServices {
 public:
  ScheduledRunner(ScheduledRunContext& context, windows_services::ScheduleTask& task)
      : context_(context), task_(task) {}

  // Re-registers a task of an earlier version for the running executable.
  Result<void> migrate_schedule_task() override;
  Result<void> run_scheduled_scan(Engine& engine) override;

 private:
  ScheduledRunContext& context_;
  windows_services::ScheduleTask& task_;
  base::Gate due_check_guard_{};
};

}  // namespace quillet::engine
