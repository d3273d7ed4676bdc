#pragma once

// The one engine object of the process: the application-data folder held under
// its instance lock, the state behind the state lock, the schedule behind its own
// lock, and the gate that keeps state-changing operations from overlapping. The
// subsystems above the engine are not held here: each operation takes the few
// interfaces it calls.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/result.h"
#include "base/uuid.h"
#include "model/operations/plan_results.h"
#include "model/scan/history.h"
#include "model/scan/schedule.h"
#include "model/scan/settings.h"
#include "model/scan/status_snapshot.h"
#include "model/scan/update_search.h"
#include "platform/instance_lock.h"
#include "sources/cancel_token.h"

namespace quillet::engine {

class ProtectedOperationProbe;
class ScheduleServices;
class ScheduleWaiter;
// Everything behind the state lock, in engine/engine_state.h, which only the
// operations that read or change that state include.
struct EngineState;
struct EngineStateAccess;

inline constexpr std::string_view kStateUnavailableText =
    "The operation state is unavailable. Restart the application.";
inline constexpr std::string_view kOperationRunningText =
    "Another operation is already running. Wait for it to finish.";
inline constexpr std::string_view kRestartRequestedText =
    "A Windows restart has already been requested. If Windows cancelled it, close and reopen this app before another "
    "operation.";
inline constexpr std::string_view kOperationStoppedText = "The operation stopped unexpectedly.";
inline constexpr std::string_view kRestartNotCheckedMessage =
    "Windows Update restart requirements have not been checked. No conclusion about other Windows components is "
    "available.";

// Read bounds of the state files.
inline constexpr std::uint64_t kMaxSettingsFileBytes = model::kMaxSettingsBytes;
inline constexpr std::uint64_t kMaxHistoryFileBytes = model::kMaxHistoryBytes;
inline constexpr std::uint64_t kMaxOperationsFileBytes = 1'048'576;
inline constexpr std::uint64_t kMaxScheduleFileBytes = model::kMaxScheduleBytes;

// The pause of the "driver-schedule" thread between two due checks.
inline constexpr std::chrono::seconds kScheduleCheckInterval{30};
inline constexpr std::string_view kScheduleThreadName = "driver-schedule";

// A loaded schedule, or why scheduling is unusable.
using ScheduleState = Result<model::Schedule>;

class Engine {
 public:
  Engine(std::filesystem::path app_data_dir, base::WallClock& clock, base::UuidSource& uuids,
         platform::InstanceLock instance_lock, EngineState state, ScheduleState schedule);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Stops the "driver-schedule" thread; when the last owner lets go on that very
  // thread, it is left to end by itself instead of joining itself.
  ~Engine();

  const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
  base::WallClock& clock() const { return clock_; }
  base::UuidSource& uuids() const { return uuids_; }

  // The operation gate for a change that is not shown as a running operation
  // (settings, history); nothing when an operation holds it. Operations that are
  // shown take it through RunningOperation::begin.
  std::optional<base::Gate::Hold> try_take_operation_gate() { return operation_gate_.try_take(); }

  // Asks the running operation to stop at its next check; the next operation
  // starts with the request cleared.
  void request_cancel() { cancel_requested_.store(true); }
  bool cancel_requested() const { return cancel_requested_.load(); }
  // For the steps that watch the request themselves: worker threads waiting on the
  // network, child processes.
  const std::atomic<bool>& cancel_flag() const { return cancel_requested_; }
  sources::CancelToken cancel_token() const { return sources::CancelToken(cancel_requested_); }

  // Installed by the desktop start-up before the engine is shared.
  std::function<void()> first_finding_notifier{};

 private:
  friend struct EngineStateAccess;
  friend Result<base::Guarded<ScheduleState>::Guard> lock_schedule_state(Engine& engine);
  friend void start_schedule_thread(const std::shared_ptr<Engine>& engine, ScheduleServices& schedule,
                                    ScheduleWaiter& waiter);
  friend class RunningOperation;

  const std::filesystem::path app_data_dir_;
  base::WallClock& clock_;
  base::UuidSource& uuids_;
  // Behind a pointer so that this header does not need the state's definition.
  std::unique_ptr<base::Guarded<EngineState>> state_;
  base::Guarded<ScheduleState> schedule_state_;
  base::Gate operation_gate_{};
  std::atomic<bool> cancel_requested_{false};
  platform::InstanceLock instance_lock_;
  std::jthread schedule_thread_{};
};

// Whether an operation may open a dialog now: never while another operation
// runs, and the caller opens it before taking the operation slot itself, so
// that a dialog left open blocks no other operation.
Result<void> check_no_operation_running(Engine& engine);

// Opens the application-data folder: takes `instance.lock`, loads the four state
// files and marks the saved jobs that an exit interrupted. A damaged settings or
// history file ends the open; a damaged queue or schedule leaves that part
// unusable with its text.
Result<std::shared_ptr<Engine>> load_engine_state(const std::filesystem::path& app_data_dir, base::WallClock& clock,
                                                  base::UuidSource& uuids, ProtectedOperationProbe& probe);

// Waits for its lock; a lock that a failed holder left broken answers
// kStateUnavailableText for the rest of the process, as lock_operation_state does.
Result<base::Guarded<ScheduleState>::Guard> lock_schedule_state(Engine& engine);

// A copy of the schedule, or the text that replaced an unloadable one.
Result<model::Schedule> read_schedule_state(Engine& engine);

// Starts the "driver-schedule" thread, which holds the engine only while it acts.
// The two services must outlive the engine; the thread stops using them before
// the engine's destructor returns.
void start_schedule_thread(const std::shared_ptr<Engine>& engine, ScheduleServices& schedule, ScheduleWaiter& waiter);
void run_schedule_thread(std::stop_token stop, std::weak_ptr<Engine> engine, ScheduleServices& schedule,
                         ScheduleWaiter& waiter);

// The frame of a state-changing operation: the operation gate taken by trying, a
// requested restart refused, the cancel flag and last error cleared, the running
// operation shown; finish() clears it, records the outcome as the last error and
// adds one "failed" activity entry on failure, and the gate is released last. A
// frame left without finish(), as by an exception, settles as a failure with
// kOperationStoppedText, so the operation is not shown for the rest of the process.
class RunningOperation {
 public:
  static Result<RunningOperation> begin(Engine& engine, std::string_view kind, std::string_view label);
  RunningOperation(RunningOperation&& other) noexcept
      : engine_(std::exchange(other.engine_, nullptr)),
        kind_(std::move(other.kind_)),
        label_(std::move(other.label_)),
        hold_(std::move(other.hold_)) {}
  RunningOperation& operator=(RunningOperation&&) = delete;
  ~RunningOperation();

  template <class T>
  Result<T> finish(Result<T> outcome) {
    settle(outcome ? nullptr : &outcome.error());
    return outcome;
  }

 private:
  RunningOperation(Engine& engine, std::string_view kind, std::string_view label, base::Gate::Hold hold)
      : engine_(&engine), kind_(kind), label_(label), hold_(std::move(hold)) {}
  void settle(const Error* failure);

  // Null once settled or moved from.
  Engine* engine_;
  std::string kind_;
  std::string label_;
  base::Gate::Hold hold_;
};

// Shows the running operation as one that a cancel request can stop, which the
// common frame does not; nothing when no operation is shown.
void offer_cancelling(Engine& engine);

}  // namespace quillet::engine
