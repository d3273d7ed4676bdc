/*
 * Checks what opening an engine does with the state files it finds. Tests place files in the
 * harness folder, open the engine, then compare the live state with the bytes on disk. Damaged
 * settings or history stop the open, while a damaged queue or schedule disables only that part; in
 * either case the file has to stay as it was for recovery. Others cover the lock that admits one
 * engine per folder, the repair of jobs cut off by a shutdown, and a broken state lock.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "candidates/update_identity.h"
#include "engine/engine.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/operation_queue.h"
#include "engine/settings_operations.h"
#include "model/operations/job_queue.h"
#include "model/scan/history.h"

namespace quillet::engine {
namespace {

using test_support::CountingUuids;
using test_support::EngineHarness;
using test_support::with_state;

// Spelled out here, so a change to the engine's wording fails the tests. One text covers both
// causes, which the caller cannot tell apart.
constexpr char kAlreadyOpenOrUnlockable[] =
    "Quillet Driver is already open or its local state cannot be locked. Close the other window and try again.";
constexpr char kSettingsInvalid[] =
    "Application preferences are invalid. Preserve the local settings file for recovery; exclusions cannot safely be "
    "reset automatically.";

const std::string kWindowsUpdateItem = "wu:3b1f9a52-7c4d-4e8a-9f10-2a6b5c7d8e9f:1";

model::Update windows_update_offer(std::string id) {
  return model::Update{.id = std::move(id),
                       .title = "Display driver",
                       .provider = "Maker",
                       .version = "31.0.1.2",
                       .device_ids = {"PCI\\VEN_1234&DEV_5678\\1"},
                       .source = "windows-update"};
}

model::Job running_job(model::JobSource source, std::string item_id, std::uint64_t at) {
  // The identifiers follow from the time: a time of 10 gives 910 for the job and 810 for its
  // attempt. The remainder is at most 49, so the two ranges, 900 to 949 and 800 to 849, never
  // meet, and both stay far from the low numbers that the engine draws first.
  return model::Job{.id = CountingUuids::nth(900 + at % 50),
                    .source = source,
                    .action = model::PlanAction::Download,
                    .items = {{.id = std::move(item_id), .title = "Driver package"}},
                    .created_at = at,
                    .updated_at = at,
                    .phase = model::JobPhase::Running,
                    .attempts = {{.operation_id = CountingUuids::nth(800 + at % 50),
                                  .update_ids = {},
                                  .started_at = at,
                                  .outcome = model::AttemptOutcome::Submitted,
                                  .message = "Waiting for the reviewed operation result."}}};
}

model::Queue stored_queue_of(std::vector<model::Job> jobs) {
  // Completes each attempt with the identifier of the job's first item, which running_job leaves
  // out. Every job needs at least one attempt and one item here, because back and front are
  // undefined on an empty vector.
  for (model::Job& job : jobs) job.attempts.back().update_ids = {job.items.front().id};
  return model::Queue{.schema_version = 1, .jobs = std::move(jobs)};
}

TEST(EngineOpen, StartsFromDefaultsWithoutWritingAnyStateFile) {
  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  with_state(*engine, [](EngineState& state) {
    EXPECT_EQ(state.live_status.status_revision, 0u);
    EXPECT_EQ(state.live_status.restart_status.state, model::RestartState::Unknown);
    EXPECT_EQ(state.live_status.restart_status.message, kRestartNotCheckedMessage);
    EXPECT_EQ(state.live_status.update_freshness.state, model::FreshnessState::NotChecked);
    EXPECT_EQ(state.settings, model::Settings{});
    EXPECT_TRUE(state.history.empty());
    ASSERT_TRUE(state.queue.has_value());
    // A missing queue file gives a usable empty queue, not the error that a damaged file gives.
    EXPECT_EQ(*state.queue, empty_operation_queue());
  });
  auto schedule = read_schedule_state(*engine);
  ASSERT_TRUE(schedule.has_value());
  EXPECT_EQ(*schedule, model::default_schedule());
  // Looked at after the schedule has been read, so this also shows that reading a missing schedule
  // does not create it.
  for (const char* name : {"settings.json", "history.json", "operations.json", "schedule.json"}) {
    EXPECT_FALSE(std::filesystem::exists(harness.file(name))) << name;
  }
}

// The open removes the temporary files that writers killed part-way left behind,
// once it holds the folder, and nothing else.
TEST(EngineOpen, RemovesTheTemporaryFilesOfKilledWriters) {
  EngineHarness harness;
  // An identifier as the name and JSON cut off in the middle: what an atomic write leaves when it
  // is killed before its rename.
  harness.write("5f0c1a4e-8d2b-4c3a-9e7f-1b2c3d4e5f60.tmp", "[{\"id\":");
  // Has the same ending but no identifier as its name, so the clean-up has to leave it.
  harness.write("notes.tmp", "kept");
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  EXPECT_FALSE(std::filesystem::exists(harness.file("5f0c1a4e-8d2b-4c3a-9e7f-1b2c3d4e5f60.tmp")));
  EXPECT_EQ(harness.read("notes.tmp"), "kept");
}

TEST(EngineOpen, SecondEngineInTheSameProcessIsRefusedUntilTheFirstCloses) {
  EngineHarness harness;
  auto first = harness.open_ok();
  auto second = harness.open();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, kAlreadyOpenOrUnlockable);
  // Drops the only owner, which destroys the engine and releases its hold on the folder.
  first.reset();
  EXPECT_TRUE(harness.open().has_value());
}

TEST(EngineOpen, EngineInAnotherProcessIsRefused) {
  EngineHarness harness;
  auto first = harness.open_ok();
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  // The child gets a copy of the first engine's handle and open descriptors, and even so its own
  // attempt to open the folder has to be refused. If the fork fails, nothing is written, the text
  // stays empty and the comparison at the end fails.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    // Assertions made in the child would not reach the parent's result, so the answer goes back
    // through the pipe. The child leaves with _exit, which runs no destructors; otherwise its copy
    // of the harness could remove the folder that the parent still uses.
    auto second = harness.open();
    const std::string text = second ? "opened" : second.error().text;
    (void)!::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[256];
  // The read returns zero only when every write end is closed, which is why the parent closes its
  // own copy first; with that copy open the loop would wait forever.
  for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(answer[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(text, kAlreadyOpenOrUnlockable);
}

TEST(EngineOpen, DamagedSettingsAreRefusedAndLeftAsTheyAre) {
  EngineHarness harness;
  // Well-formed JSON with all the expected values; the unknown key alone makes it invalid.
  const std::string damaged = R"({"ignoredDevices":[],"catalogSequence":0,"ignoredUpdates":[],"extra":1})";
  harness.write("settings.json", damaged);
  auto engine = harness.open();
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().text, kSettingsInvalid);
  // The refusal asks the user to keep the file, so the open must not rewrite or reset it.
  EXPECT_EQ(harness.read("settings.json"), damaged);
}

TEST(EngineOpen, SettingsAreReadUpToTheirSizeBoundAndNotOneByteMore) {
  model::Settings settings;
  settings.ignored_devices = {"PCI\\A"};
  const std::string record = json::write(settings);
  // Whitespace after the record is allowed, so it pads the file to any size.
  const std::string at_bound = record + std::string(262'144 - record.size(), ' ');
  // Guards the padding sum: the bound is 256 KiB, or 256 * 1,024 = 262,144 bytes.
  ASSERT_EQ(at_bound.size(), 262'144u);
  {
    EngineHarness harness;
    harness.write("settings.json", at_bound);
    auto engine = harness.open_ok();
    ASSERT_TRUE(engine);
    with_state(*engine, [](EngineState& state) {
      EXPECT_EQ(state.settings.ignored_devices, std::vector<std::string>{"PCI\\A"});
    });
  }
  EngineHarness harness;
  // One space more makes 262,145 bytes. The record is still valid, so size is the only reason to
  // refuse, and the answer is the general file text and not the one for invalid preferences.
  harness.write("settings.json", at_bound + " ");
  auto engine = harness.open();
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().text, "The data file is not accepted.");
  EXPECT_EQ(harness.read("settings.json"), at_bound + " ");
}

TEST(EngineOpen, SettingsLoadLimitsRefuseTheOpen) {
  auto exclusion = candidates::persist_update_record(windows_update_offer(kWindowsUpdateItem));
  ASSERT_TRUE(exclusion.has_value()) << exclusion.error().text;
  // The exclusion keeps the key made from the original title and version, so its fields no longer
  // agree with it.
  model::UpdateExclusion forged = *exclusion;
  forged.title = "Renamed after its key was made";
  forged.version = "1.0";

  model::Settings too_many_devices;
  // The same name 4,097 times: repeated devices are allowed, so only the number of entries can
  // cause the refusal.
  too_many_devices.ignored_devices.assign(4'097, "device");
  model::Settings repeated;
  repeated.ignored_updates = {*exclusion, *exclusion};
  model::Settings bad_key;
  bad_key.ignored_updates = {forged};
  model::Settings orphan_head;
  // Well formed by itself, issued at 10, accepted at 20 and expiring at 100. It is refused because
  // the settings keep their default floor, which does not match sequence 3.
  orphan_head.catalog_head = model::CatalogHead{.sequence = 3,
                                                .issued_at = 10,
                                                .expires_at = 100,
                                                .accepted_at = 20,
                                                .payload_sha256 = std::string(64, 'a'),
                                                .envelope_sha256 = std::string(64, 'b')};
  const struct {
    const char* name;
    model::Settings settings;
    std::string text;
  } cases[] = {
      {"devices", too_many_devices, "Application exclusions exceed their supported limits."},
      {"repeat", repeated, "Application version exclusions repeat an identity."},
      {"key", bad_key, "The saved update exclusion is invalid."},
      {"head", orphan_head, "The saved catalog head and sequence floor disagree. No catalog fallback is permitted."},
  };
  for (const auto& each : cases) {
    // A new folder for each case, so no file or lock is left from the one before.
    EngineHarness harness;
    harness.write("settings.json", json::write(each.settings));
    auto engine = harness.open();
    ASSERT_FALSE(engine.has_value()) << each.name;
    EXPECT_EQ(engine.error().text, each.text) << each.name;
  }
}

TEST(EngineOpen, RepeatedIgnoredDevicesAreAccepted) {
  EngineHarness harness;
  model::Settings settings;
  // Repeated devices load, unlike repeated update exclusions, which stop the open.
  settings.ignored_devices = {"PCI\\A", "PCI\\A"};
  harness.write("settings.json", json::write(settings));
  EXPECT_TRUE(harness.open().has_value());
}

TEST(EngineOpen, HistoryIsCutTo300EntriesWithoutRewritingTheFile) {
  EngineHarness harness;
  std::vector<model::HistoryEntry> entries;
  // One entry more than the limit, numbered in file order, so the identifier of the last one kept
  // shows which end was cut.
  for (std::uint64_t n = 1; n <= 301; ++n) {
    entries.push_back(
        {.id = CountingUuids::nth(n), .time = n, .kind = "scan", .title = "t", .detail = "", .outcome = "success"});
  }
  const std::string bytes = json::write(entries);
  harness.write("history.json", bytes);
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  with_state(*engine, [&](EngineState& state) {
    ASSERT_EQ(state.history.size(), 300u);
    // Entry 301 is gone: the history runs from newest to oldest, so the cut takes the end of the
    // list.
    EXPECT_EQ(state.history.back().id, CountingUuids::nth(300));
  });
  // The cut happens in memory only, and the file still holds all 301 entries.
  EXPECT_EQ(harness.read("history.json"), bytes);
}

TEST(EngineOpen, DamagedHistoryIsRefusedWithItsOwnText) {
  EngineHarness harness;
  // Broken JSON. Unlike a damaged queue, a damaged history stops the whole open.
  harness.write("history.json", "[{]");
  auto engine = harness.open();
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().text,
            "The saved activity history is invalid. Preserve history.json for recovery; activity cannot safely be "
            "reset automatically.");
}

TEST(EngineOpen, DamagedQueueAndScheduleLeaveTheirPartUnusable) {
  EngineHarness harness;
  harness.write("operations.json", "not json");
  harness.write("schedule.json", "{}");
  // The open succeeds, so the rest of the engine can be used while these two parts answer with
  // their errors.
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  with_state(*engine, [&](EngineState& state) {
    ASSERT_FALSE(state.queue.has_value());
    EXPECT_EQ(state.queue.error().text, kQueueSchemaText);
    // A change has to be refused with the stored error before the callback runs; running it could
    // replace the damaged file and lose what might be recovered.
    auto refused = change_operation_queue(*engine, state, [](model::Queue&) -> Result<void> {
      ADD_FAILURE() << "an unusable queue must not be changed";
      return {};
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, kQueueSchemaText);
  });
  auto schedule = read_schedule_state(*engine);
  ASSERT_FALSE(schedule.has_value());
  EXPECT_EQ(schedule.error().text, model::kScheduleUnreadableText);
  EXPECT_EQ(harness.read("operations.json"), "not json");
}

TEST(EngineOpen, InterruptedJobsAreMarkedAndSaved) {
  // For a Windows Update job the probe decides: a trace means that the result is unconfirmed, no
  // trace means that the worker never started. An interrupted catalog download goes back to review
  // instead.
  const struct {
    model::JobSource source;
    std::string item;
    bool no_trace;
    model::JobPhase phase;
    model::AttemptOutcome outcome;
    std::string_view message;
  } cases[] = {
      {model::JobSource::WindowsUpdate, kWindowsUpdateItem, false, model::JobPhase::NeedsAttention,
       model::AttemptOutcome::Unconfirmed, kClosedBeforeConfirmingMessage},
      {model::JobSource::WindowsUpdate, kWindowsUpdateItem, true, model::JobPhase::Failed,
       model::AttemptOutcome::NotStarted, kWorkerNeverStartedMessage},
      {model::JobSource::ManufacturerCatalog, "oem:pack-1", false, model::JobPhase::NeedsReview,
       model::AttemptOutcome::Interrupted, kCatalogDownloadInterruptedMessage},
  };
  for (const auto& each : cases) {
    EngineHarness harness;
    // Set before the open, because interrupted jobs are judged while the engine loads.
    harness.probe.no_trace = each.no_trace;
    // The stored time lies ahead of the clock: it must not move backwards.
    const std::uint64_t stored = test_support::kStartTime + 60;
    harness.write("operations.json", json::write(stored_queue_of({running_job(each.source, each.item, stored)})));
    auto engine = harness.open_ok();
    ASSERT_TRUE(engine);
    // Read back from disk, to show that the repaired queue was saved and not only corrected in
    // memory.
    auto saved = read_operation_queue(harness.read("operations.json"));
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
    const model::Job& job = saved->jobs.front();
    EXPECT_EQ(job.phase, each.phase);
    // The stored time is 60 s later than the clock, so the later of the two is kept; taking the
    // clock's time would put the update before the job's creation.
    EXPECT_EQ(job.updated_at, stored);
    EXPECT_EQ(job.attempts.back().outcome, each.outcome);
    EXPECT_EQ(job.attempts.back().finished_at, stored);
    EXPECT_EQ(job.attempts.back().message, each.message);
    with_state(*engine, [&](EngineState& state) { EXPECT_EQ(state.queue, saved); });
  }
}

// A job saved as running before its first attempt asked Windows for nothing:
// it loads, and the start returns it to review rather than leaving it running,
// where it would block every restart and restore point for good.
TEST(EngineOpen, ARunningJobWithoutAttemptsReturnsToReview) {
  EngineHarness harness;
  // This time the stored value is 60 s behind the clock, so the repair moves the update time
  // forward to the present.
  const std::uint64_t stored = test_support::kStartTime - 60;
  model::Job job = running_job(model::JobSource::WindowsUpdate, kWindowsUpdateItem, stored);
  job.attempts.clear();
  // The queue is built directly because stored_queue_of reads the last attempt, and this job has
  // none.
  harness.write("operations.json", json::write(model::Queue{.schema_version = 1, .jobs = {job}}));
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  auto saved = read_operation_queue(harness.read("operations.json"));
  ASSERT_TRUE(saved.has_value()) << saved.error().text;
  EXPECT_EQ(saved->jobs.front().phase, model::JobPhase::NeedsReview);
  EXPECT_EQ(saved->jobs.front().updated_at, test_support::kStartTime);
  // No attempt is made up to explain the change, since none was ever started.
  EXPECT_TRUE(saved->jobs.front().attempts.empty());
  with_state(*engine, [&](EngineState& state) { EXPECT_EQ(state.queue, saved); });
}

TEST(EngineOpen, InterruptedQueueThatCannotBeSavedBecomesUnusable) {
  EngineHarness harness;
  // A running job forces the open to save a repaired queue, which is the write that has to fail
  // here.
  const std::string bytes =
      json::write(stored_queue_of({running_job(model::JobSource::WindowsUpdate, kWindowsUpdateItem, 10)}));
  harness.write("operations.json", bytes);
  // A directory in the temporary file's place makes the atomic write fail.
  std::filesystem::create_directory(harness.file(CountingUuids::nth(1) + ".tmp"));
  // The open still succeeds; only the queue turns into an error, so no operation can build on a
  // repair that was never saved.
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  with_state(*engine, [](EngineState& state) {
    ASSERT_FALSE(state.queue.has_value());
    // Compares only the beginning, since the text goes on after it.
    EXPECT_TRUE(state.queue.error().text.starts_with(
        "Interrupted operation state could not be saved. Preserve the queue and inspect it before changing drivers. "));
  });
  // The failed write leaves the old queue whole, with the job still marked as running, so it can
  // be inspected.
  EXPECT_EQ(harness.read("operations.json"), bytes);
}

TEST(EngineLocks, BrokenStateLockAnswersTheUnavailableText) {
  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  {
    // A holder that found its update impossible to finish breaks the lock.
    auto held = lock_operation_state(*engine);
    ASSERT_TRUE(held.has_value());
    // The mark outlasts the guard: the lock is released at the end of the block, but later
    // attempts to take it fail.
    held->mark_broken();
  }
  auto state = lock_operation_state(*engine);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().text, kStateUnavailableText);
  // A plain read of the settings gets the same answer, so no caller is given state that may be
  // half changed.
  auto settings = snapshot_settings(*engine);
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().text, kStateUnavailableText);
}

}  // namespace
}  // namespace quillet::engine
