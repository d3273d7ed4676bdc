#pragma once

// Schedule records: the background scan schedule kept in
// `schedule.json`, the user's preferences (also the `preferences` argument of
// `configure_schedule`) and the receipt of the last scheduled check, with the
// file reader's steps and the changes that give the fields their meaning.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/scan/update_search.h"

namespace quillet::model {

// Seven keys, all required; unknown keys refused. The reader takes 0 to 255 for
// both counts; check_preferences() applies the value sets.
struct Preferences {
  bool enabled = false;
  std::uint8_t interval_days = 1;
  std::uint8_t idle_minutes = 5;
  bool allow_on_battery = false;
  bool allow_metered = false;
  bool pause_fullscreen = true;
  bool run_when_closed = false;

  friend bool operator==(const Preferences&, const Preferences&) = default;
  static const json::RecordTable<Preferences> json_table;
};

// Five keys, all required; unknown keys refused.
struct ScanReceipt {
  std::string id{};
  std::uint64_t checked_at = 0;
  std::uint64_t offers = 0;
  std::uint64_t sources_checked = 0;
  std::uint64_t source_count = 0;

  friend bool operator==(const ScanReceipt&, const ScanReceipt&) = default;
  static const json::RecordTable<ScanReceipt> json_table;
};

// The values of Schedule::status; the file reader accepts exactly these.
namespace schedule_status {
inline constexpr std::string_view kDisabled = "disabled";
inline constexpr std::string_view kWaiting = "waiting";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kDeferred = "deferred";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kInterrupted = "interrupted";
}  // namespace schedule_status

// Eleven keys; unknown keys refused. The default value is the record of a missing
// `schedule.json`.
struct Schedule {
  std::uint8_t schema_version = 1;
  Preferences preferences{};
  std::optional<std::uint64_t> next_due{};
  std::optional<std::uint64_t> retry_after{};
  std::optional<std::uint64_t> last_attempt{};
  std::optional<std::uint64_t> last_finished{};
  std::string status{schedule_status::kDisabled};
  // At most 2,000 bytes.
  std::string message{"Scheduled scans are off. Downloads and installations always need your review."};
  std::optional<ScanReceipt> last_scan{};
  bool task_registered = false;
  bool running = false;

  friend bool operator==(const Schedule&, const Schedule&) = default;
  static const json::RecordTable<Schedule> json_table;
};

inline constexpr std::string_view kScheduleFile = "schedule.json";
inline constexpr std::size_t kMaxScheduleBytes = 32'768;
inline constexpr std::size_t kMaxScheduleMessageBytes = 2'000;
// Deferral reasons and failure texts are kept to this many characters.
inline constexpr std::size_t kMaxStoredMessageCharacters = 1'500;
inline constexpr std::uint8_t kScheduleSchemaVersion = 1;
inline constexpr std::uint64_t kSecondsPerDay = 86'400;
inline constexpr std::uint64_t kDeferralSeconds = 300;
inline constexpr std::uint64_t kFailureRetrySeconds = 3'600;

// The reader's texts, in the order of its steps.
inline constexpr std::string_view kScheduleTooLargeText = "The local schedule exceeds its limit.";
inline constexpr std::string_view kScheduleUnreadableText =
    "The saved schedule could not be read. Scheduling is paused.";
inline constexpr std::string_view kUnsupportedScheduleText =
    "Choose a supported scan schedule; background execution requires an enabled schedule.";
inline constexpr std::string_view kScheduleInvalidText = "The saved schedule is invalid. Scheduling is paused.";

// The messages that go with the statuses.
inline constexpr std::string_view kDefaultScheduleMessage =
    "Scheduled scans are off. Downloads and installations always need your review.";
inline constexpr std::string_view kDisabledMessage = "Scheduled scans are off.";
inline constexpr std::string_view kWaitingMessage =
    "Your next scan will check current sources. You choose what to download.";
inline constexpr std::string_view kRunningMessage =
    "Checking devices and sources. No downloads or installations will run.";
inline constexpr std::string_view kInterruptedMessage =
    "The previous scan did not record completion. A new read-only check can run when conditions allow.";
inline constexpr std::string_view kNoSourceCheckedText =
    "No update source could complete its scheduled check. No driver state was inferred.";
inline constexpr std::string_view kMissingTaskMessage =
    "The saved closed-app preference has no matching Windows task. Save the schedule again from the signed "
    "installed app.";
inline constexpr std::string_view kInvalidScheduleTimeText = "Invalid schedule time";
inline constexpr std::string_view kCannotInspectSchedulePrefix = "Cannot read the saved scan schedule: ";

// The default record.
Schedule default_schedule();

// Reads `schedule.json` in its steps: size, shape, preferences,
// schema and message length, status, `nextDue` when enabled, then the running
// record normalised to "interrupted". Each step has its own text; the parser's
// error is not passed on.
Result<Schedule> read_schedule_file(std::string_view document);

// `intervalDays` 1, 3 or 7, `idleMinutes` 0, 5, 10, 15 or 30, and `runWhenClosed`
// only with `enabled`; otherwise kUnsupportedScheduleText.
Result<void> check_preferences(const Preferences& preferences);

// A text kept in `message`: its first 1,500 characters, and never more than the
// 2,000 bytes the reader accepts, cut before a character that would not fit.
std::string cut_stored_message(std::string_view text);

// The receipt of a check whose result is `search`; a result in which no source
// was checked yields none and fails with kNoSourceCheckedText.
Result<ScanReceipt> make_scan_receipt(std::string id, std::uint64_t checked_at, const UpdateSearch& search);

// "Scan complete: N offers from C/T checked sources. Open Scan to review your choices."
std::string completed_message(const ScanReceipt& receipt);

// Whether a scheduled check is due: enabled, not running, `nextDue` present and
// not later than `now`, `retryAfter` absent or not later than `now`.
bool is_check_due(const Schedule& schedule, std::uint64_t now);

// The changes that a new set of preferences makes. `now` is the current Unix second.
// Preferences outside the rules, or a next due time past the 64-bit range, change
// nothing and answer their text. Every other time past that range becomes absent.
Result<void> apply_preferences(Schedule& schedule, const Preferences& preferences, std::uint64_t now,
                               bool task_registered);
void defer_check(Schedule& schedule, std::string_view reason, std::uint64_t now);
void start_check(Schedule& schedule, std::uint64_t now);
void complete_check(Schedule& schedule, ScanReceipt receipt, std::uint64_t now);
void fail_check(Schedule& schedule, std::string_view failure, std::uint64_t now);
// A search started by the user completed with at least one source checked.
void note_user_search(Schedule& schedule, std::uint64_t now);

}  // namespace quillet::model
