#include "engine/scheduled_run.h"

#include "engine/activity_history.h"
#include "engine/live_status.h"
#include "engine/schedule_state.h"

namespace quillet::engine {
namespace {

// The run is shown as the engine's current operation, which the user may cancel,
// with no scan progress left from an earlier search.
Result<void> show_scheduled_run(Engine& engine) {
  return with_live_status(engine, [](LiveStatus& held) {
    model::EngineStatus& live = held.status;
    if (live.operation) live.operation->can_cancel = true;
    live.scan_progress.reset();
    ++live.status_revision;
  });
}

void settle_scan_progress(Engine& engine, bool succeeded) {
  // A broken state lock leaves the progress as it was.
  (void)with_live_status(engine, [succeeded](LiveStatus& held) {
    model::EngineStatus& live = held.status;
    if (!live.scan_progress) return;
    succeeded ? model::complete_scan(*live.scan_progress) : model::fail_scan(*live.scan_progress);
    ++live.status_revision;
  });
}

// Marks the schedule running when the run is still due; false when it no longer is.
Result<bool> mark_run_started(Engine& engine) {
  auto state = lock_schedule_state(engine);
  if (!state) return std::unexpected(state.error());
  ScheduleState& held = **state;
  if (!held) return std::unexpected(held.error());
  const std::uint64_t now = engine.clock().now_unix_seconds();
  if (!model::is_check_due(*held, now)) return false;
  mark_schedule_running(*held, now);
  if (auto saved = save_schedule_file(engine, *held); !saved) return std::unexpected(saved.error());
  return true;
}

// The search between the mark and the outcome.
Result<std::optional<model::ScanReceipt>> search_after_gates(Engine& engine, ScheduledRunContext& context) {
  auto open = has_open_review(engine);
  if (!open) return std::unexpected(open.error());
  if (*open) {
    if (auto deferred = record_schedule_deferral(engine, kOpenReviewText); !deferred) {
      return std::unexpected(deferred.error());
    }
    return std::nullopt;
  }
  auto started = mark_run_started(engine);
  if (!started) return std::unexpected(started.error());
  if (!*started) return std::nullopt;
  auto search = context.search_all_sources(engine);
  if (!search) return std::unexpected(search.error());
  auto receipt = build_scan_receipt(engine, *search);
  if (!receipt) return std::unexpected(receipt.error());
  return std::optional<model::ScanReceipt>(std::move(*receipt));
}

// Records the outcome of a run that marked the schedule; false when the schedule
// is not running, so no run of this check was recorded.
Result<bool> record_outcome(Engine& engine, const Result<model::ScanReceipt>& outcome) {
  auto state = lock_schedule_state(engine);
  if (!state) return std::unexpected(state.error());
  ScheduleState& held = **state;
  if (!held) return std::unexpected(held.error());
  if (!held->running) return false;
  record_scheduled_outcome(*held, engine.clock().now_unix_seconds(), outcome);
  if (auto saved = save_schedule_file(engine, *held); !saved) return std::unexpected(saved.error());
  return true;
}

// Whether the status shows an operation in progress or a requested restart.
Result<bool> engine_busy(Engine& engine) {
  bool busy = false;
  auto read = with_live_status(
      engine, [&busy](LiveStatus& held) { busy = held.status.operation.has_value() || held.status.restart_requested; });
  if (!read) return std::unexpected(read.error());
  return busy;
}

Result<bool> defer(Engine& engine, std::string_view reason) {
  if (auto deferred = record_schedule_deferral(engine, reason); !deferred) return std::unexpected(deferred.error());
  return false;
}

}  // namespace

Result<bool> has_open_review(Engine& engine) { return has_unexpired_plan(engine, engine.clock().now_unix_seconds()); }

Result<model::ScanReceipt> build_scan_receipt(Engine& engine, const model::UpdateSearch& search) {
  auto id = engine.uuids().next_v4();
  if (!id) return std::unexpected(id.error());
  return model::make_scan_receipt(std::move(*id), engine.clock().now_unix_seconds(), search);
}

Result<std::optional<model::ScanReceipt>> perform_scheduled_search(Engine& engine, ScheduledRunContext& context) {
  auto operation = RunningOperation::begin(engine, kScheduledRunKind, kScheduledRunLabel);
  if (!operation) return std::unexpected(operation.error());
  // Every way out of here goes through finish(), which takes the run off the
  // status and, on a failure, keeps it as the last error and in the activity.
  auto shown = show_scheduled_run(engine);
  Result<std::optional<model::ScanReceipt>> outcome =
      shown ? search_after_gates(engine, context) : std::unexpected(shown.error());
  settle_scan_progress(engine, outcome.has_value());
  return operation->finish(std::move(outcome));
}

Result<bool> run_scheduled_scan(Engine& engine, ScheduledRunContext& context, base::Gate& guard) {
  const auto held = guard.try_take();
  if (!held) return false;
  auto schedule = read_schedule_state(engine);
  if (!schedule) return std::unexpected(schedule.error());
  if (!model::is_check_due(*schedule, engine.clock().now_unix_seconds())) return false;

  auto busy = engine_busy(engine);
  if (!busy) return std::unexpected(busy.error());
  if (*busy) return defer(engine, kBusyDeferralText);
  auto open = has_open_review(engine);
  if (!open) return std::unexpected(open.error());
  if (*open) return defer(engine, kOpenDriverReviewText);
  auto conditions = context.read_conditions();
  if (!conditions) return defer(engine, std::string(kContextUncheckedPrefix) + conditions.error().text);
  if (auto reason = windows_services::background_wait_reason(schedule->preferences, *conditions))
    return defer(engine, *reason);

  auto search = perform_scheduled_search(engine, context);
  if (search && !*search) return false;
  Result<model::ScanReceipt> outcome =
      search ? Result<model::ScanReceipt>(**search) : Result<model::ScanReceipt>(std::unexpected(search.error()));
  auto recorded = record_outcome(engine, outcome);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded && !search) return std::unexpected(search.error());
  return *recorded;
}

Result<void> ScheduledRunner::migrate_schedule_task() {
  auto migrated = task_.configure_schedule_task("migrate", true);
  if (!migrated) return std::unexpected(migrated.error());
  return {};
}

Result<void> ScheduledRunner::run_scheduled_scan(Engine& engine) {
  auto ran = engine::run_scheduled_scan(engine, context_, due_check_guard_);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace quillet::engine
