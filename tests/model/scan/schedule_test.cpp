/*
 * Checks the schedule for background scans, both as a stored file and as a state that events
 * change. Loading a file first has to get past its size and JSON form, then past rules on
 * preferences, status and due time, and each kind of failure has its own text. The later tests
 * drive one schedule through preferences, deferral, start, completion and failure, with times
 * passed in as plain seconds so that no clock is involved. Times near the top of the 64-bit range
 * are covered too.
 */
#include "model/scan/schedule.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "scan_test_support.h"
#include "support/value_tree.h"

namespace quillet::model {
namespace {

using test::expect_round_trip;

// The same values as a fresh schedule has. Tests edit this text by exact key and counted length,
// so a changed value here needs matching edits there.
constexpr std::string_view kPreferences =
    R"({"enabled":false,"intervalDays":1,"idleMinutes":5,"allowOnBattery":false,"allowMetered":false,)"
    R"("pauseFullscreen":true,"runWhenClosed":false})";

// The rest is set straight after the preferences, so it has to begin with a comma and leave out
// the closing brace.
std::string schedule_document(std::string_view preferences, std::string_view rest) {
  return R"({"schemaVersion":1,"preferences":)" + std::string(preferences) + std::string(rest) + "}";
}

constexpr std::string_view kDisabledRest =
    R"(,"status":"disabled","message":"Scheduled scans are off.","taskRegistered":false,"running":false)";

std::string enabled_preferences() {
  std::string p(kPreferences);
  p.replace(p.find("\"enabled\":false"), 15, "\"enabled\":true");
  return p;
}

TEST(ScheduleRecords, DefaultRecord) {
  EXPECT_EQ(json::write(default_schedule()),
            R"({"schemaVersion":1,"preferences":{"enabled":false,"intervalDays":1,"idleMinutes":5,)"
            R"("allowOnBattery":false,"allowMetered":false,"pauseFullscreen":true,"runWhenClosed":false},)"
            R"("nextDue":null,"retryAfter":null,"lastAttempt":null,"lastFinished":null,"status":"disabled",)"
            R"("message":"Scheduled scans are off. Downloads and installations always need your review.",)"
            R"("lastScan":null,"taskRegistered":false,"running":false})");
}

TEST(ScheduleRecords, FullRecordRoundTrips) {
  expect_round_trip<Schedule>(
      R"({"schemaVersion":1,"preferences":{"enabled":true,"intervalDays":7,"idleMinutes":30,"allowOnBattery":true,)"
      R"("allowMetered":true,"pauseFullscreen":false,"runWhenClosed":true},"nextDue":1766254800,"retryAfter":null,)"
      R"("lastAttempt":1765650000,"lastFinished":1765650060,"status":"completed","message":"Scan complete: 3 offers )"
      R"(from 2/5 checked sources. Open Scan to review your choices.","lastScan":{"id":"0b6f0b0e-3a0e-4c57-9d1c-7e0b8a9f1a2b",)"
      R"("checkedAt":1765650060,"offers":3,"sourcesChecked":2,"sourceCount":5},"taskRegistered":true,"running":false})");
}

// The four times and the last scan may be missing from a file. Writing puts each back as null in
// its fixed place, so a rewritten file has the full set of keys.
TEST(ScheduleFile, MissingOptionalKeysLoadAsAbsentAndAreWrittenAsNull) {
  auto schedule = read_schedule_file(schedule_document(kPreferences, kDisabledRest));
  ASSERT_TRUE(schedule) << schedule.error().text;
  EXPECT_FALSE(schedule->next_due || schedule->retry_after || schedule->last_attempt || schedule->last_finished ||
               schedule->last_scan);
  EXPECT_EQ(
      json::write(*schedule),
      schedule_document(kPreferences, R"(,"nextDue":null,"retryAfter":null,"lastAttempt":null,"lastFinished":null)"
                                      R"(,"status":"disabled","message":"Scheduled scans are off.","lastScan":null)"
                                      R"(,"taskRegistered":false,"running":false)"));
}

// An enabled schedule needs a due time, but not a future one: the value 5 is long past and the
// record still loads.
TEST(ScheduleFile, EnabledWithoutNextDueIsInvalid) {
  auto refused = read_schedule_file(schedule_document(enabled_preferences(), kDisabledRest));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The saved schedule is invalid. Scheduling is paused.");
  EXPECT_TRUE(read_schedule_file(
      schedule_document(enabled_preferences(), std::string(R"(,"nextDue":5)") + std::string(kDisabledRest))));
}

// A stored running flag means that the last check left no result. It has to be cleared on load,
// because is_check_due answers no while it is set and the schedule would stay stuck.
TEST(ScheduleFile, RunningRecordLoadsAsInterrupted) {
  auto schedule = read_schedule_file(schedule_document(
      kPreferences, R"(,"status":"running","message":"Checking.","taskRegistered":false,"running":true)"));
  ASSERT_TRUE(schedule) << schedule.error().text;
  EXPECT_EQ(schedule->status, "interrupted");
  EXPECT_EQ(schedule->message,
            "The previous scan did not record completion. A new read-only check can run when conditions allow.");
  EXPECT_FALSE(schedule->running);
}

TEST(ScheduleFile, StepsAndTheirTexts) {
  struct Case {
    std::string document;
    std::string_view text;
  };
  const std::string bad_interval = [] {
    std::string p(kPreferences);
    p.replace(p.find("\"intervalDays\":1"), 16, "\"intervalDays\":2");
    return p;
  }();
  const std::string bad_idle = [] {
    std::string p(kPreferences);
    p.replace(p.find("\"idleMinutes\":5"), 15, "\"idleMinutes\":20");
    return p;
  }();
  const std::string closed_without_enabled = [] {
    std::string p(kPreferences);
    p.replace(p.find("\"runWhenClosed\":false"), 21, "\"runWhenClosed\":true");
    return p;
  }();
  // Three kinds of failure keep their own text. Broken JSON, an unknown or repeated key and
  // trailing text are unreadable; readable preferences outside the supported choices, or
  // run-when-closed without enabled, are unsupported; an unknown status is invalid. Waiting with a
  // capital fails because the match respects case.
  const Case cases[] = {
      {"{", kScheduleUnreadableText},
      {schedule_document(kPreferences, std::string(kDisabledRest) + R"(,"enabled":true)"), kScheduleUnreadableText},
      {schedule_document(kPreferences, std::string(kDisabledRest) + R"(,"running":false)"), kScheduleUnreadableText},
      {schedule_document(kPreferences, R"(,"status":"disabled","message":"m","taskRegistered":false})"),
       kScheduleUnreadableText},
      {schedule_document(kPreferences, kDisabledRest) + " x", kScheduleUnreadableText},
      {schedule_document(bad_interval, kDisabledRest), kUnsupportedScheduleText},
      {schedule_document(bad_idle, kDisabledRest), kUnsupportedScheduleText},
      {schedule_document(closed_without_enabled, kDisabledRest), kUnsupportedScheduleText},
      {schedule_document(kPreferences, R"(,"status":"Waiting","message":"m","taskRegistered":false,"running":false)"),
       kScheduleInvalidText},
      {schedule_document(kPreferences, R"(,"status":"paused","message":"m","taskRegistered":false,"running":false)"),
       kScheduleInvalidText},
  };
  for (const Case& c : cases) {
    auto read = read_schedule_file(c.document);
    ASSERT_FALSE(read) << c.document;
    EXPECT_EQ(read.error().text, c.text) << c.document;
  }
  std::string version_two = schedule_document(kPreferences, kDisabledRest);
  version_two.replace(version_two.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":2");
  auto refused = read_schedule_file(version_two);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kScheduleInvalidText);
  // These fail in the reader, unlike the readable but unsupported 2 above. 256 is one more than
  // eight bits can hold, and 3.0 is refused for its form even though 3 is a supported interval.
  for (std::string_view interval : {"256", "3.0"}) {
    std::string p(kPreferences);
    p.replace(p.find("\"intervalDays\":1"), 16, "\"intervalDays\":" + std::string(interval));
    auto wrong = read_schedule_file(schedule_document(p, kDisabledRest));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text, kScheduleUnreadableText);
    EXPECT_FALSE(json::read_argument<Preferences>(nlohmann::json::parse(p)));
  }
}

TEST(ScheduleFile, MessageOfTwoThousandBytesIsTheLimit) {
  auto with_message = [](std::size_t bytes) {
    return schedule_document(kPreferences, R"(,"status":"failed","message":")" + std::string(bytes, 'm') +
                                               R"(","taskRegistered":false,"running":false)");
  };
  EXPECT_TRUE(read_schedule_file(with_message(2000)));
  auto refused = read_schedule_file(with_message(2001));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kScheduleInvalidText);
}

TEST(ScheduleFile, DocumentSizeBound) {
  std::string document = schedule_document(kPreferences, kDisabledRest);
  // Spaces after the document are valid JSON, so the record stays readable and its size alone
  // decides: 32,768 bytes load and 32,769 don't.
  document.append(kMaxScheduleBytes - document.size(), ' ');
  ASSERT_EQ(document.size(), 32'768u);
  EXPECT_TRUE(read_schedule_file(document));
  document.push_back(' ');
  auto refused = read_schedule_file(document);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The local schedule exceeds its limit.");
}

// Reading and judging are separate steps: 2 days and 20 minutes are sound numbers and pass the
// first, so the check is needed as well.
TEST(PreferencesArgument, ReaderTakesAnyCountThatTheCheckThenRefuses) {
  auto read = json::read_argument<Preferences>(nlohmann::json::parse(
      R"({"enabled":true,"intervalDays":2,"idleMinutes":20,"allowOnBattery":false,"allowMetered":false,)"
      R"("pauseFullscreen":true,"runWhenClosed":false})"));
  ASSERT_TRUE(read) << read.error().text;
  auto checked = check_preferences(*read);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text,
            "Choose a supported scan schedule; background execution requires an enabled schedule.");
}

TEST(PreferencesArgument, ArrayOfExactlySevenValues) {
  // The array form has no defaults: six or eight values are refused, and the number 1 doesn't
  // stand for true.
  auto seven = json::read_argument<Preferences>(nlohmann::json::parse("[true,3,0,true,false,false,true]"));
  ASSERT_TRUE(seven) << seven.error().text;
  EXPECT_TRUE(check_preferences(*seven));
  EXPECT_FALSE(json::read_argument<Preferences>(nlohmann::json::parse("[true,3,0,true,false,false]")));
  EXPECT_FALSE(json::read_argument<Preferences>(nlohmann::json::parse("[true,3,0,true,false,false,true,1]")));
  EXPECT_FALSE(json::read_argument<Preferences>(nlohmann::json::parse("[1,3,0,true,false,false,true]")));
}

TEST(PreferencesArgument, FirstOffendingKeyInByteOrderDecides) {
  // The parsed object keeps its keys sorted, so allowMetered is met before zeta and its wrong type
  // is reported, not the unknown key. The document lacks enabled too, but a bad key is reported
  // ahead of a missing one.
  auto refused = json::read_argument<Preferences>(nlohmann::json::parse(R"({"zeta":1,"allowMetered":"no"})"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("invalid type"), std::string::npos) << refused.error().text;
  auto missing = json::read_argument<Preferences>(nlohmann::json::parse(R"({"intervalDays":1})"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("missing field `enabled`"), std::string::npos) << missing.error().text;
}

TEST(ScheduleMessages, CutKeepsTheStoredMessageReadable) {
  // Two limits apply, 1,500 characters and 2,000 bytes, and one-byte letters reach the first.
  EXPECT_EQ(cut_stored_message(std::string(1600, 'a')), std::string(1500, 'a'));
  // 1,500 four-byte characters would be 6,000 bytes: the cut keeps whole
  // characters within the reader's 2,000-byte limit.
  std::string wide;
  for (int i = 0; i < 1600; ++i) {
    wide += "\xF0\x9F\x98\x80";
  }
  // The 6,400 bytes shrink to 500 characters of four bytes, which fill the 2,000 exactly.
  const std::string cut = cut_stored_message(wide);
  EXPECT_EQ(cut.size(), 2000u);
  EXPECT_TRUE(base::is_valid_utf8(cut));
  std::string three_byte;
  for (int i = 0; i < 1600; ++i) {
    three_byte += "\xE2\x82\xAC";
  }
  // Three doesn't divide 2,000: 666 characters take 1,998 bytes, and one more would end at 2,001.
  EXPECT_EQ(cut_stored_message(three_byte).size(), 1998u);

  Schedule schedule;
  fail_check(schedule, wide, 100);
  EXPECT_TRUE(read_schedule_file(json::write(schedule))) << "a stored failure must read back";
}

TEST(ScheduleChanges, EachEventSetsItsFields) {
  // One schedule goes through all the events in turn, so each block relies on the state and times
  // left by the one before it.
  Schedule schedule;
  Preferences enabled{.enabled = true, .interval_days = 3};
  ASSERT_TRUE(apply_preferences(schedule, enabled, 1000, true));
  EXPECT_EQ(schedule.status, "waiting");
  EXPECT_EQ(schedule.message, "Your next scan will check current sources. You choose what to download.");
  // Three days are 259,200 seconds, so the check falls due at 260,200, and that second itself
  // counts as due.
  EXPECT_EQ(schedule.next_due, 1000 + 3 * 86'400u);
  EXPECT_TRUE(schedule.task_registered);
  EXPECT_FALSE(is_check_due(schedule, 1000));
  EXPECT_TRUE(is_check_due(schedule, 1000 + 3 * 86'400));

  // The due time of 260,200 has already passed, so what holds the check back is the retry time,
  // 300 seconds ahead.
  defer_check(schedule, "Waiting for AC power, or a successful power-status check.", 300'000);
  EXPECT_EQ(schedule.status, "deferred");
  EXPECT_EQ(schedule.retry_after, 300'300u);
  EXPECT_FALSE(is_check_due(schedule, 300'299));
  EXPECT_TRUE(is_check_due(schedule, 300'300));

  start_check(schedule, 300'300);
  EXPECT_TRUE(schedule.running);
  EXPECT_EQ(schedule.last_attempt, 300'300u);
  EXPECT_FALSE(schedule.retry_after);
  // The due time has passed and no retry time is left, so the running flag alone prevents a second
  // check.
  EXPECT_FALSE(is_check_due(schedule, 400'000));

  // Just the sources with status checked count as such, two here; the error and the two default
  // ones still count in the total of five.
  UpdateSearch search{.updates = std::vector<Update>(3),
                      .sources = {SourceStatus{.status = "checked"}, SourceStatus{.status = "error"},
                                  SourceStatus{.status = "checked"}, SourceStatus{}, SourceStatus{}}};
  auto receipt = make_scan_receipt("id", 300'360, search);
  ASSERT_TRUE(receipt);
  complete_check(schedule, *receipt, 300'360);
  EXPECT_EQ(schedule.status, "completed");
  EXPECT_EQ(schedule.message, "Scan complete: 3 offers from 2/5 checked sources. Open Scan to review your choices.");
  // The next interval starts at completion, 300,360, and not at the old due time, which gives
  // 559,560.
  EXPECT_EQ(schedule.next_due, 300'360 + 3 * 86'400u);
  EXPECT_FALSE(schedule.running);

  const auto due = schedule.next_due;
  fail_check(schedule, "boom", 400'000);
  EXPECT_EQ(schedule.status, "failed");
  // A failure sets a retry one hour later, 400,000 + 3,600, and leaves the regular due time alone.
  EXPECT_EQ(schedule.retry_after, 403'600u);
  EXPECT_EQ(schedule.next_due, due);

  note_user_search(schedule, 500'000);
  EXPECT_EQ(schedule.next_due, 500'000 + 3 * 86'400u);

  ASSERT_TRUE(apply_preferences(schedule, Preferences{}, 600'000, false));
  EXPECT_EQ(schedule.status, "disabled");
  EXPECT_EQ(schedule.message, "Scheduled scans are off.");
  EXPECT_FALSE(schedule.next_due);
}

TEST(ScheduleChanges, TimesPastTheRangeAreAbsentOrRefused) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  Schedule schedule;
  const Preferences enabled{.enabled = true, .interval_days = 7};
  const Schedule before = schedule;
  // Seven days from this moment is one second past the 64-bit maximum. A change of preferences is
  // then refused and must leave the schedule as it was, which the comparison of the whole record
  // shows.
  auto refused = apply_preferences(schedule, enabled, kLast - 7 * 86'400 + 1, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Invalid schedule time");
  EXPECT_EQ(schedule, before);
  auto unsupported = apply_preferences(schedule, Preferences{.enabled = false, .run_when_closed = true}, 1, false);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().text, kUnsupportedScheduleText);
  EXPECT_EQ(schedule, before);

  ASSERT_TRUE(apply_preferences(schedule, enabled, kLast - 7 * 86'400, false));
  EXPECT_EQ(schedule.next_due, kLast);
  // From 299 seconds before the maximum, a 300-second delay overshoots by one, as does the hour
  // from 3,599 below. The time becomes absent instead of wrapping round to a small one, which
  // would look long past.
  defer_check(schedule, "r", kLast - 299);
  EXPECT_FALSE(schedule.retry_after);
  fail_check(schedule, "f", kLast - 3'599);
  EXPECT_FALSE(schedule.retry_after);
  start_check(schedule, kLast);
  complete_check(schedule, ScanReceipt{.id = "i", .sources_checked = 1, .source_count = 1}, kLast);
  EXPECT_FALSE(schedule.next_due);
}

TEST(ScheduleChanges, NoCheckedSourceYieldsNoReceipt) {
  // A partial source doesn't count as checked, so an error takes the place of a receipt that would
  // show 0 of 1.
  auto receipt =
      make_scan_receipt("id", 1, UpdateSearch{.updates = {}, .sources = {SourceStatus{.status = "partial"}}});
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().text, "No update source could complete its scheduled check. No driver state was inferred.");
}

}  // namespace
}  // namespace quillet::model
