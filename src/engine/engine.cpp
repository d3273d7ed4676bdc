/*
 * Opens the engine from its saved files, guards its state and frames its operations. Opening takes
 * the instance lock, reads the four state files and, if the queue shows an interrupted operation,
 * saves that queue through the new engine. Afterwards an operation must take the operation gate
 * first and the state lock second; the gate is kept for the whole operation, the lock just for
 * short changes to the live status. A background thread checks the schedule at intervals and holds
 * the engine only while it works with it.
 */
#include "engine/engine.h"

#include "engine/engine_state.h"

#include "base/utf8.h"
#include "engine/activity_history.h"
#include "engine/operation_queue.h"
#include "engine/schedule_services.h"
#include "engine/settings_operations.h"
#include "platform/cache_directory.h"
#include "platform/state_file.h"
#include "platform/thread_name.h"

namespace quillet::engine {
namespace {

constexpr std::string_view kCannotReadSettingsPrefix = "Cannot read application preferences: ";
constexpr std::string_view kSettingsInvalidText =
    "Application preferences are invalid. Preserve the local settings file for recovery; exclusions cannot safely be "
    "reset automatically.";
constexpr std::string_view kHistoryNotInspectedText =
    "The saved activity history could not be inspected. Preserve history.json for recovery; activity cannot safely "
    "be reset automatically.";
constexpr std::string_view kHistoryNotReadText =
    "The saved activity history could not be read safely. Preserve history.json for recovery; activity cannot "
    "safely be reset automatically.";
constexpr std::string_view kHistoryInvalidText =
    "The saved activity history is invalid. Preserve history.json for recovery; activity cannot safely be reset "
    "automatically.";
constexpr std::string_view kCannotReadQueuePrefix = "Cannot read the saved operation queue: ";
constexpr std::string_view kInterruptedNotSavedPrefix =
    "Interrupted operation state could not be saved. Preserve the queue and inspect it before changing drivers. ";

// A missing file gives default settings, but one that cannot be read, parsed or accepted by the
// limits is an error that stops the engine from opening. Falling back to defaults there would
// silently drop the user's exclusions.
Result<model::Settings> load_settings(const std::filesystem::path& folder) {
  auto bytes = platform::read_state_file_if_present(folder / model::kSettingsFile, kMaxSettingsFileBytes,
                                                    kCannotReadSettingsPrefix);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return model::Settings{};
  auto settings = json::read<model::Settings>(**bytes);
  if (!settings) return fail(std::string(kSettingsInvalidText));
  if (auto limits = check_loaded_settings(*settings); !limits) return std::unexpected(limits.error());
  return settings;
}

// Presence is tested apart from reading so that each stage answers its own text. The underlying
// error is dropped in favour of those fixed texts. Only a file known to be absent counts as an
// empty history.
Result<std::vector<model::HistoryEntry>> load_history(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / model::kHistoryFile;
  auto present = platform::state_file_present(path);
  if (!present) return fail(std::string(kHistoryNotInspectedText));
  if (!*present) return std::vector<model::HistoryEntry>{};
  auto bytes = platform::read_state_file(path, kMaxHistoryFileBytes);
  if (!bytes) return fail(std::string(kHistoryNotReadText));
  auto history = model::read_history_file(*bytes);
  if (!history) return fail(std::string(kHistoryInvalidText));
  return history;
}

// Unlike settings and history, a failure here does not stop the opening: the caller stores the
// whole result, so the error stays in the state in place of a queue.
Result<model::Queue> load_queue(const std::filesystem::path& folder) {
  auto bytes = platform::read_state_file_if_present(folder / model::kOperationQueueFileName, kMaxOperationsFileBytes,
                                                    kCannotReadQueuePrefix);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return empty_operation_queue();
  return read_operation_queue(**bytes);
}

// The state is itself a result, so a schedule that cannot be read is kept as its error and shown
// to whoever reads the schedule later.
ScheduleState load_schedule(const std::filesystem::path& folder) {
  auto bytes = platform::read_state_file_if_present(folder / model::kScheduleFile, kMaxScheduleFileBytes,
                                                    model::kCannotInspectSchedulePrefix);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return model::default_schedule();
  return model::read_schedule_file(**bytes);
}

// The restart state is not restored from a file; it begins as Unknown with a message saying so.
model::EngineStatus live_status_at_open() {
  model::EngineStatus status;
  status.restart_status.state = model::RestartState::Unknown;
  status.restart_status.scope = model::RestartScope::WindowsUpdate;
  status.restart_status.message = std::string(kRestartNotCheckedMessage);
  return status;
}

}  // namespace

Engine::Engine(std::filesystem::path app_data_dir, base::WallClock& clock, base::UuidSource& uuids,
               platform::InstanceLock instance_lock, EngineState state, ScheduleState schedule)
    : app_data_dir_(std::move(app_data_dir)),
      clock_(clock),
      uuids_(uuids),
      state_(std::make_unique<base::Guarded<EngineState>>(std::move(state))),
      schedule_state_(std::move(schedule)),
      instance_lock_(std::move(instance_lock)) {}

Engine::~Engine() {
  schedule_thread_.request_stop();
  // The last reference can be released on the schedule thread itself, and a thread cannot join
  // itself. It is detached in that case; otherwise the std::jthread member joins when it is
  // destroyed.
  if (schedule_thread_.joinable() && schedule_thread_.get_id() == std::this_thread::get_id()) {
    schedule_thread_.detach();
  }
}

// The order matters: the folder's path is checked before anything in it is touched, and the
// instance lock is taken before stale files are removed and the saved state is read. The lock then
// moves into the engine, which keeps it. Any early return before that releases it.
Result<std::shared_ptr<Engine>> load_engine_state(const std::filesystem::path& app_data_dir, base::WallClock& clock,
                                                  base::UuidSource& uuids, ProtectedOperationProbe& probe) {
  if (auto checked = platform::check_cache_path_components(app_data_dir); !checked) {
    return std::unexpected(checked.error());
  }
  auto lock = platform::InstanceLock::acquire(app_data_dir);
  if (!lock) return std::unexpected(lock.error());
  lock->remove_stale_temporary_files();
  EngineState state{.live_status = live_status_at_open()};
  auto settings = load_settings(app_data_dir);
  if (!settings) return std::unexpected(settings.error());
  state.settings = std::move(*settings);
  auto history = load_history(app_data_dir);
  if (!history) return std::unexpected(history.error());
  state.history = std::move(*history);
  state.queue = load_queue(app_data_dir);
  // A queue that failed to load is not examined, since the && stops at its error.
  const bool interrupted = state.queue && describe_interrupted_operation(*state.queue, clock.now_unix_seconds(), probe);
  ScheduleState schedule = load_schedule(app_data_dir);

  auto engine =
      std::make_shared<Engine>(app_data_dir, clock, uuids, std::move(*lock), std::move(state), std::move(schedule));
  // The save waits until here because commit_queue needs a finished engine.
  if (interrupted) {
    auto locked = lock_operation_state(*engine);
    if (!locked) return std::unexpected(locked.error());
    EngineState& held = **locked;
    if (auto committed = commit_queue(*engine, held, *held.queue); !committed) {
      // The engine still opens when the save fails, but its queue is replaced by the error, so
      // later readers meet the failure and not a queue that differs from the file.
      held.queue = std::unexpected(with_context(kInterruptedNotSavedPrefix, committed.error()));
    }
  }
  return engine;
}

// The state stays locked for as long as the returned guard lives, so callers keep it in a narrow
// scope. A lock that cannot be had gives one fixed unavailable error, whatever its cause.
Result<base::Guarded<EngineState>::Guard> lock_operation_state(Engine& engine) {
  auto guard = EngineStateAccess::state(engine).lock();
  if (!guard) return fail(ErrorKind::unavailable, kStateUnavailableText);
  return std::move(*guard);
}

// The schedule has a lock of its own, separate from the operation state, so reading it does not
// wait for a holder of that other lock.
Result<base::Guarded<ScheduleState>::Guard> lock_schedule_state(Engine& engine) {
  auto guard = engine.schedule_state_.lock();
  if (!guard) return fail(ErrorKind::unavailable, kStateUnavailableText);
  return std::move(*guard);
}

// Both a failed lock and a schedule that failed to load come back as the error. A good schedule is
// copied, and the lock ends with the return.
Result<model::Schedule> read_schedule_state(Engine& engine) {
  auto schedule = lock_schedule_state(engine);
  if (!schedule) return std::unexpected(schedule.error());
  return **schedule;
}

// The thread gets a weak pointer, because a shared one would keep the engine alive and its
// destructor from running. The services and the waiter are passed by reference and must stay valid
// until the engine has been destroyed. std::jthread supplies the stop token as the first argument.
void start_schedule_thread(const std::shared_ptr<Engine>& engine, ScheduleServices& schedule, ScheduleWaiter& waiter) {
  engine->schedule_thread_ =
      std::jthread(run_schedule_thread, std::weak_ptr<Engine>(engine), std::ref(schedule), std::ref(waiter));
}

void run_schedule_thread(std::stop_token stop, std::weak_ptr<Engine> engine, ScheduleServices& schedule,
                         ScheduleWaiter& waiter) {
  platform::name_current_thread(kScheduleThreadName);
  // The reference ends with this block, so the thread does not hold the engine through the first
  // wait.
  if (auto owner = engine.lock()) {
    auto copy = read_schedule_state(*owner);
    // A task left unmigrated keeps running as it was; the next start tries again.
    if (copy && copy->task_registered) (void)schedule.migrate_schedule_task();
  }
  // The engine may be released on this thread at the end of an iteration. Its
  // destructor requests the stop and returns while this thread still runs, and
  // the owner may free the services as soon as it has; the stop is therefore
  // checked before the waiter is called, and nothing of the engine or its
  // services is touched after it.
  while (!stop.stop_requested() && waiter.wait(stop, kScheduleCheckInterval)) {
    // The engine is held for one iteration at most; an expired pointer means it is gone and ends
    // the thread.
    auto owner = engine.lock();
    if (!owner) return;
    // A failed check has no one to answer; the next interval checks again.
    (void)schedule.run_scheduled_scan(*owner);
  }
}

// The gate is given back as soon as the test is done, so success says only that nothing ran at
// that moment. A caller that goes on to run something still has to begin it.
Result<void> check_no_operation_running(Engine& engine) {
  if (!engine.try_take_operation_gate()) return fail(ErrorKind::busy, kOperationRunningText);
  return {};
}

// The refusals for a busy gate, an unusable state and a requested restart all come before the
// first change, so a refused operation leaves the live status and the last error untouched.
Result<RunningOperation> RunningOperation::begin(Engine& engine, std::string_view kind, std::string_view label) {
  auto hold = engine.try_take_operation_gate();
  if (!hold) return fail(ErrorKind::busy, kOperationRunningText);
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  model::EngineStatus& live = (*state)->live_status;
  if (live.restart_requested) return fail(std::string(kRestartRequestedText));
  // A cancel request left over from an earlier operation would otherwise stop this one.
  engine.cancel_requested_.store(false);
  live.last_error.reset();
  live.last_error_kind.reset();
  // Clearing the old error and publishing the new operation count as separate changes: a revision
  // of 7 becomes 8 here and 9 below.
  ++live.status_revision;
  live.operation = model::OperationProgress{.kind = std::string(kind), .label = std::string(label)};
  ++live.status_revision;
  // The gate's hold moves into the returned object, while the state lock is released on return.
  return RunningOperation(engine, kind, label, std::move(*hold));
}

// settle leaves engine_ null, so an operation it has handled is not settled twice. One that is
// dropped earlier, for example by an exception, is recorded here with the stopped text.
RunningOperation::~RunningOperation() {
  if (engine_ == nullptr) return;
  const Error stopped = fail(std::string(kOperationStoppedText)).error();
  settle(&stopped);
}

// A null failure means success: the last error is cleared and no activity is added here.
void RunningOperation::settle(const Error* failure) {
  Engine& engine = *std::exchange(engine_, nullptr);
  // The lock covers just this block and is released before the activity is appended. If it fails,
  // the status stays as it was, but a failure is still offered to the history.
  if (auto state = lock_operation_state(engine)) {
    model::EngineStatus& live = (**state).live_status;
    live.operation.reset();
    ++live.status_revision;
    // The status goes to the front-end as JSON, which holds only UTF-8.
    live.last_error = failure ? std::optional<std::string>(base::to_valid_utf8(failure->text)) : std::nullopt;
    live.last_error_kind = failure ? std::optional<std::string>(error_kind_word(failure->kind)) : std::nullopt;
    ++live.status_revision;
  }
  // The failure is already in the live status; a history that cannot take it must not replace it.
  // A stop is recorded as what it is, not as a failure.
  if (failure) {
    const std::string_view outcome =
        failure->kind == ErrorKind::cancelled ? model::history_outcome::kCancelled : model::history_outcome::kFailed;
    (void)append_activity(engine, kind_, label_, failure->text, outcome);
  }
}

// Does nothing without a running operation or when cancelling is already offered, so the revision
// rises only on a real change. A failed lock is ignored: the operation goes on, just without the
// offer.
void offer_cancelling(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return;
  model::EngineStatus& live = (*state)->live_status;
  if (!live.operation || live.operation->can_cancel) return;
  live.operation->can_cancel = true;
  ++live.status_revision;
}

}  // namespace quillet::engine
