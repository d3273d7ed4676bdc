/*
 * Keeps the rules and state changes of the background scan schedule. read_schedule_file accepts or
 * refuses the stored text, and the other functions change a Schedule that the caller holds, taking
 * the current time as an argument. A check goes from is_check_due to start_check and ends in
 * complete_check or fail_check, while defer_check puts it off. `next_due` carries the regular
 * rhythm and `retry_after` a temporary hold, and both must have passed before a check is due.
 */
#include "model/scan/schedule.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/utf8.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<Preferences> Preferences::json_table{
    "Preferences",
    json::Strict,
    json::field("enabled", &Preferences::enabled),
    json::field("intervalDays", &Preferences::interval_days),
    json::field("idleMinutes", &Preferences::idle_minutes),
    json::field("allowOnBattery", &Preferences::allow_on_battery),
    json::field("allowMetered", &Preferences::allow_metered),
    json::field("pauseFullscreen", &Preferences::pause_fullscreen),
    json::field("runWhenClosed", &Preferences::run_when_closed)};

const json::RecordTable<ScanReceipt> ScanReceipt::json_table{
    "ScanReceipt",
    json::Strict,
    json::field("id", &ScanReceipt::id),
    json::field("checkedAt", &ScanReceipt::checked_at),
    json::field("offers", &ScanReceipt::offers),
    json::field("sourcesChecked", &ScanReceipt::sources_checked),
    json::field("sourceCount", &ScanReceipt::source_count)};

const json::RecordTable<Schedule> Schedule::json_table{"Schedule",
                                                       json::Strict,
                                                       json::field("schemaVersion", &Schedule::schema_version),
                                                       json::field("preferences", &Schedule::preferences),
                                                       json::field("nextDue", &Schedule::next_due),
                                                       json::field("retryAfter", &Schedule::retry_after),
                                                       json::field("lastAttempt", &Schedule::last_attempt),
                                                       json::field("lastFinished", &Schedule::last_finished),
                                                       json::field("status", &Schedule::status),
                                                       json::field("message", &Schedule::message),
                                                       json::field("lastScan", &Schedule::last_scan),
                                                       json::field("taskRegistered", &Schedule::task_registered),
                                                       json::field("running", &Schedule::running)};

namespace {

// A new status must be added here too, or the reader refuses files that contain it. The size must
// match the list: a spare slot would hold an empty view and let an empty status through.
constexpr std::array<std::string_view, 7> kStatuses{
    schedule_status::kDisabled,  schedule_status::kWaiting, schedule_status::kRunning,    schedule_status::kDeferred,
    schedule_status::kCompleted, schedule_status::kFailed,  schedule_status::kInterrupted};

// A time past the 64-bit range is no time at all: the field it sets becomes absent.
std::optional<std::uint64_t> later_by(std::uint64_t now, std::uint64_t seconds) {
  // Compares by subtraction because now + seconds could wrap to a small number. With 300 seconds,
  // a `now` of the maximum less 300 still gives the maximum; one second later gives nothing.
  if (now > std::numeric_limits<std::uint64_t>::max() - seconds) return std::nullopt;
  return now + seconds;
}

std::optional<std::uint64_t> next_due_after(const Schedule& schedule, std::uint64_t now) {
  // kSecondsPerDay is 64 bits wide, so the 8-bit day count is widened before multiplying: 7 days
  // give 604,800 seconds.
  return later_by(now, schedule.preferences.interval_days * kSecondsPerDay);
}

}  // namespace

Schedule default_schedule() { return Schedule{}; }

Result<Schedule> read_schedule_file(std::string_view document) {
  // Measured before parsing, so an oversized text is never parsed. Exactly 32,768 bytes are still
  // read.
  if (document.size() > kMaxScheduleBytes) {
    return fail(std::string(kScheduleTooLargeText));
  }
  auto read = json::read<Schedule>(document);
  if (!read) {
    return fail(std::string(kScheduleUnreadableText));
  }
  Schedule schedule = std::move(*read);
  if (!check_preferences(schedule.preferences)) {
    return fail(std::string(kUnsupportedScheduleText));
  }
  if (schedule.schema_version != kScheduleSchemaVersion || schedule.message.size() > kMaxScheduleMessageBytes) {
    return fail(std::string(kScheduleInvalidText));
  }
  if (std::find(kStatuses.begin(), kStatuses.end(), schedule.status) == kStatuses.end()) {
    return fail(std::string(kScheduleInvalidText));
  }
  // is_check_due needs `next_due`, so an enabled schedule without one would never run; it is
  // refused instead.
  if (schedule.preferences.enabled && !schedule.next_due) {
    return fail(std::string(kScheduleInvalidText));
  }
  // A stored "running" means that neither complete_check nor fail_check was recorded after
  // start_check. `next_due` is left alone, so a check whose time had passed is still due.
  if (schedule.status == schedule_status::kRunning) {
    schedule.status = schedule_status::kInterrupted;
    schedule.message = kInterruptedMessage;
  }
  // Cleared whatever the status says. A flag left over from the file would keep is_check_due false
  // although no check is under way to clear it.
  schedule.running = false;
  return schedule;
}

// Applies to stored and to newly chosen preferences alike. A disabled schedule must also hold
// supported values: an interval of 2 days is refused either way.
Result<void> check_preferences(const Preferences& preferences) {
  const auto interval = preferences.interval_days;
  const auto idle = preferences.idle_minutes;
  const bool interval_ok = interval == 1 || interval == 3 || interval == 7;
  const bool idle_ok = idle == 0 || idle == 5 || idle == 10 || idle == 15 || idle == 30;
  if (!interval_ok || !idle_ok || (preferences.run_when_closed && !preferences.enabled)) {
    return fail(std::string(kUnsupportedScheduleText));
  }
  return {};
}

// Messages are cut by characters while the reader bounds bytes; 1,500 characters
// outside ASCII can take up to 6,000 bytes, and a stored message over 2,000 bytes
// would make the next read refuse the file and stop scheduling for good. So the
// cut also keeps within the byte bound, at a character boundary.
std::string cut_stored_message(std::string_view text) {
  const std::string_view by_characters = base::cut_at_scalar_values(text, kMaxStoredMessageCharacters);
  // For 1,500 characters of three bytes each, the first cut keeps all 4,500 bytes and this one
  // leaves 1,998, which is 666 whole characters.
  return std::string(base::cut_at_byte_boundary(by_characters, kMaxScheduleMessageBytes));
}

Result<ScanReceipt> make_scan_receipt(std::string id, std::uint64_t checked_at, const UpdateSearch& search) {
  const std::size_t checked = checked_source_count(search.sources);
  // One checked source is enough for a receipt, so a partly failed search still counts as a scan.
  // `offers` is the plain number of updates found, without the filters of select_update_entries.
  if (checked == 0) {
    return fail(std::string(kNoSourceCheckedText));
  }
  return ScanReceipt{.id = std::move(id),
                     .checked_at = checked_at,
                     .offers = search.updates.size(),
                     .sources_checked = checked,
                     .source_count = search.sources.size()};
}

// Four offers with two of three sources checked give "4 offers from 2/3 checked sources". Even
// with the largest numbers the text stays far below the byte bound, so it needs no cut.
std::string completed_message(const ScanReceipt& receipt) {
  return "Scan complete: " + std::to_string(receipt.offers) + " offers from " +
         std::to_string(receipt.sources_checked) + "/" + std::to_string(receipt.source_count) +
         " checked sources. Open Scan to review your choices.";
}

bool is_check_due(const Schedule& schedule, std::uint64_t now) {
  // Both times are inclusive. With `next_due` at 1,000 and `retry_after` at 1,300, the check is
  // not due at 1,299 and is due at 1,300. The idle, battery, metered and fullscreen preferences
  // play no part here.
  return schedule.preferences.enabled && !schedule.running && schedule.next_due && *schedule.next_due <= now &&
         (!schedule.retry_after || *schedule.retry_after <= now);
}

Result<void> apply_preferences(Schedule& schedule, const Preferences& preferences, std::uint64_t now,
                               bool task_registered) {
  if (auto checked = check_preferences(preferences); !checked) return checked;
  // Uses the new interval directly, since next_due_after would still read the old one from the
  // schedule. Both refusals come before the first assignment, so a failed call leaves the schedule
  // as it was.
  const auto next_due = later_by(now, preferences.interval_days * kSecondsPerDay);
  if (preferences.enabled && !next_due) return fail(std::string(kInvalidScheduleTimeText));
  schedule.preferences = preferences;
  if (preferences.enabled) {
    schedule.status = schedule_status::kWaiting;
    schedule.message = kWaitingMessage;
    schedule.next_due = next_due;
  } else {
    schedule.status = schedule_status::kDisabled;
    schedule.message = kDisabledMessage;
    schedule.next_due.reset();
  }
  // Drops a hold from an earlier deferral or failure, so that it cannot delay the new schedule.
  schedule.retry_after.reset();
  schedule.task_registered = task_registered;
  return {};
}

// `next_due` is not moved, so a check that was due becomes due again once the hold ends: deferred
// at 10,000, it may run from 10,300.
void defer_check(Schedule& schedule, std::string_view reason, std::uint64_t now) {
  schedule.status = schedule_status::kDeferred;
  schedule.message = cut_stored_message(reason);
  schedule.retry_after = later_by(now, kDeferralSeconds);
}

void start_check(Schedule& schedule, std::uint64_t now) {
  schedule.status = schedule_status::kRunning;
  schedule.message = kRunningMessage;
  // Keeps is_check_due false until the check completes or fails, since `next_due` still lies in
  // the past.
  schedule.running = true;
  schedule.last_attempt = now;
  schedule.retry_after.reset();
}

void complete_check(Schedule& schedule, ScanReceipt receipt, std::uint64_t now) {
  schedule.status = schedule_status::kCompleted;
  // Must come before the receipt is moved into `last_scan`, as the text is built from it.
  schedule.message = completed_message(receipt);
  schedule.running = false;
  schedule.last_finished = now;
  schedule.last_scan = std::move(receipt);
  // Counts from the finish and not from the old due time, so missed intervals do not pile up. With
  // 3 days and a finish at 150,000, the next is due at 409,200.
  schedule.next_due = next_due_after(schedule, now);
  schedule.retry_after.reset();
}

// `next_due` and the last receipt stay as they were. An overdue check is therefore held only by
// `retry_after`: a failure at 50,000 allows another try from 53,600.
void fail_check(Schedule& schedule, std::string_view failure, std::uint64_t now) {
  schedule.status = schedule_status::kFailed;
  schedule.message = cut_stored_message(failure);
  schedule.running = false;
  schedule.last_finished = now;
  schedule.retry_after = later_by(now, kFailureRetrySeconds);
}

void note_user_search(Schedule& schedule, std::uint64_t now) {
  // Skipped while a check runs, because complete_check sets `next_due` itself. Status, message and
  // any `retry_after` are kept.
  if (schedule.preferences.enabled && !schedule.running) {
    schedule.next_due = next_due_after(schedule, now);
  }
}

}  // namespace quillet::model
