/*
 * Checks the engine's activity history: appending, clearing, undoing a clear, exporting the feed,
 * and the entries and errors that running operations leave behind. The tests drive the engine's
 * functions and compare the history in memory with the bytes of history.json in the harness
 * folder; new entries go to the front. A refused call is expected to change nothing, while a
 * failed operation is itself recorded as an entry. A clear that removes something hands out a
 * token that undo needs, and that token dies with the engine that issued it.
 */
#include "engine/activity_history.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "platform/linux/test_seams.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

using test_support::EngineHarness;
using test_support::with_state;

// A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can dereference
// engine_ without checking it again.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = harness_.open_ok();
    ASSERT_TRUE(engine_);
  }
  // The ASSERT here returns from this helper alone. A test carries on after a failed append, so
  // later checks may fail as a consequence of it.
  void append(std::string title, std::string detail = "") {
    ASSERT_TRUE(append_activity(*engine_, "scan", title, detail, "success").has_value());
  }
  // Titles come back in stored order, newest append first, and are copied so that they can be
  // compared after with_state has returned.
  std::vector<std::string> titles() {
    std::vector<std::string> result;
    with_state(*engine_, [&](EngineState& state) {
      for (const auto& entry : state.history) result.push_back(entry.title);
    });
    return result;
  }
  // Returns a copy, so ids taken from it stay usable after later appends and clears change the
  // engine's own list.
  std::vector<model::HistoryEntry> history() {
    std::vector<model::HistoryEntry> result;
    with_state(*engine_, [&](EngineState& state) { result = state.history; });
    return result;
  }

  // Members are destroyed in reverse order, so engine_ lets go of the engine before the harness it
  // was opened from goes away. Keep harness_ declared first.
  EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(HistoryTest, AppendKeepsTheNewest300AndCutsDetailsAtCharacters) {
  // With "last" this makes 302 appends, two over the cap of 300, so "1" and "2" drop off and "3"
  // ends up as the oldest entry.
  for (int n = 1; n <= 301; ++n) append(std::to_string(n));
  std::string detail;
  for (int n = 0; n < 1'250; ++n) detail += "\xC3\xA9\xC3\xA9";  // 2,500 two-byte characters
  append("last", detail);
  const auto entries = history();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().title, "last");
  // The detail is 1,250 times 4, or 5,000 bytes. The stored part is its first 4,000 bytes, which
  // is 2,000 whole two-byte characters: the limit counts bytes, not characters.
  EXPECT_EQ(entries.front().detail, detail.substr(0, 4'000));
  EXPECT_EQ(entries.back().title, "3");
  EXPECT_EQ(harness_.read("history.json"), json::write(entries));
}

// A lone 0xE9 byte is not valid UTF-8. It is expected to become EF BF BD, the replacement
// character U+FFFD, in titles, details and the live last error alike. The inner block ends the
// operation and drops the engine before the harness opens the same folder again.
TEST(HistoryText, BytesThatAreNotUtf8AreReplacedSoTheNextOpenReadsTheFile) {
  EngineHarness harness;
  {
    auto engine = harness.open_ok();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(append_activity(*engine, "export", "caf\xE9", "cannot write caf\xE9.json", "failed").has_value());
    // Finishing with an error does two things checked below: it sets last_error, and it adds a
    // history entry whose detail is the error text.
    auto operation = RunningOperation::begin(*engine, model::history_kind::kExport, "Exporting");
    ASSERT_TRUE(operation.has_value());
    (void)operation->finish(Result<void>(fail("cannot write caf\xE9.json")));
    with_state(*engine, [](EngineState& state) {
      EXPECT_EQ(state.live_status.last_error, "cannot write caf\xEF\xBF\xBD.json");
    });
  }
  auto reopened = harness.open();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text;
  std::vector<model::HistoryEntry> entries;
  with_state(**reopened, [&](EngineState& state) { entries = state.history; });
  // Newest first: entry 0 comes from the failed operation, entry 1 from the direct append made
  // before it.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].detail, "cannot write caf\xEF\xBF\xBD.json");
  EXPECT_EQ(entries[1].title, "caf\xEF\xBF\xBD");
  EXPECT_EQ(entries[1].detail, "cannot write caf\xEF\xBF\xBD.json");
}

// Seeds history.json directly, opens the engine on it, then appends one entry that cannot fit
// unless older ones are dropped.
TEST(HistoryBound, OldestEntriesGiveWayWhenTheFileWouldPassItsByteBound) {
  // A saved history as close to the byte bound as whole entries allow.
  std::vector<model::HistoryEntry> saved;
  std::size_t bytes_so_far = 1;  // "[", then each entry with the comma or "]" after it
  for (std::uint64_t n = 1;; ++n) {
    // Time rises with n, so saved.front() carries the lowest time, yet the checks below expect the
    // back of the list to go first. Position in the file decides which entry counts as oldest, not
    // its time.
    const model::HistoryEntry entry{.id = test_support::CountingUuids::nth(1'000 + n),
                                    .time = n,
                                    .kind = "scan",
                                    .title = std::string(7'000, 'x'),
                                    .detail = "",
                                    .outcome = "success"};
    // A one-entry array is the entry plus two brackets; taking one off leaves the entry and a
    // single separator. Entries of 10 and 12 bytes give 1 + 11 + 13 = 25, the same as "[" + 10 +
    // "," + 12 + "]".
    bytes_so_far += json::write(std::vector<model::HistoryEntry>{entry}).size() - 1;
    if (bytes_so_far > model::kMaxHistoryBytes) break;
    saved.push_back(entry);
  }
  // Confirms the running total above against the real writer, so the seed is a file within the
  // bound.
  ASSERT_LE(json::write(saved).size(), model::kMaxHistoryBytes);
  EngineHarness harness;
  harness.write("history.json", json::write(saved));
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(append_activity(*engine, "scan", std::string(7'000, 'n'), "", "success").has_value());

  std::vector<model::HistoryEntry> entries;
  with_state(*engine, [&](EngineState& state) { entries = state.history; });
  // Guards front() and begin() + 1 below, which need the new entry and at least one survivor.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.front().title, std::string(7'000, 'n'));
  // Only as many of the oldest entries go as the new one needs.
  const std::vector<model::HistoryEntry> kept(entries.begin() + 1, entries.end());
  // At least one saved entry must have gone, and the survivors must be an unbroken run from the
  // front of the saved list.
  ASSERT_LT(kept.size(), saved.size());
  EXPECT_EQ(kept, std::vector<model::HistoryEntry>(saved.begin(), saved.begin() + kept.size()));
  // Putting back the first dropped entry must break the bound. This shows that eviction stopped as
  // soon as the new entry fitted, and that bytes rather than the entry count forced it.
  std::vector<model::HistoryEntry> one_more = entries;
  one_more.push_back(saved[kept.size()]);
  EXPECT_GT(json::write(one_more).size(), model::kMaxHistoryBytes);
  const std::string bytes = harness.read("history.json");
  EXPECT_EQ(bytes, json::write(entries));

  // The title alone is as long as the whole bound, so dropping older entries could not make room.
  // The append must be refused before anything is evicted, which leaves the file's bytes as they
  // were.
  auto refused = append_activity(*engine, "scan", std::string(model::kMaxHistoryBytes, 'y'), "", "success");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, model::kHistoryFullText);
  EXPECT_EQ(harness.read("history.json"), bytes);
}

TEST_F(HistoryTest, ClearThenUndoRestoresTheSameBytes) {
  for (const char* title : {"a", "b", "c"}) append(title);
  const auto entries = history();
  // The entries run c, b, a, so this clears c and a. The unknown id is passed over: it neither
  // fails the call nor adds to the count.
  auto cleared = clear_activity(*engine_, {entries[0].id, entries[2].id, "missing"});
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->cleared_count, 2u);
  EXPECT_EQ(titles(), std::vector<std::string>{"b"});
  ASSERT_TRUE(cleared->undo_token.has_value());
  auto restored = undo_clear_activity(*engine_, *cleared->undo_token);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->restored_count, 2u);
  // The kept entry stays first; the restored ones follow in their old order.
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c", "a"}));

  // Taken after the first undo, so the order is already b, c, a. With nothing kept, undo has no
  // entry to place ahead of the restored ones, and the file comes back byte for byte. The old ids
  // still match because undo restores entries under their own ids.
  const std::string before = harness_.read("history.json");
  auto all = clear_activity(*engine_, {entries[0].id, entries[1].id, entries[2].id});
  ASSERT_TRUE(all.has_value());
  ASSERT_TRUE(undo_clear_activity(*engine_, *all->undo_token).has_value());
  EXPECT_EQ(harness_.read("history.json"), before);
}

// An append between the clear and the undo leaves the token valid; the restored entry goes behind
// the new one.
TEST_F(HistoryTest, NewerEntriesStayFirstAfterAnUndo) {
  append("old");
  auto cleared = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(cleared.has_value());
  append("new");
  ASSERT_TRUE(undo_clear_activity(*engine_, *cleared->undo_token).has_value());
  EXPECT_EQ(titles(), (std::vector<std::string>{"new", "old"}));
}

TEST_F(HistoryTest, AClearThatMissesKeepsTheEarlierUndoAndASecondClearReplacesIt) {
  append("a");
  append("b");
  auto first = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(first.has_value());
  // An id that matches nothing is not an error: the call succeeds with a count of zero and offers
  // no token.
  auto missed = clear_activity(*engine_, {"nothing"});
  ASSERT_TRUE(missed.has_value());
  EXPECT_EQ(missed->cleared_count, 0u);
  EXPECT_FALSE(missed->undo_token.has_value());
  auto second = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(second.has_value());
  // The second clear has taken over the one undo on offer, so the first token is refused. That
  // refusal must not use up the second token, which still works on the next call.
  auto stale = undo_clear_activity(*engine_, *first->undo_token);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().text, kUndoUnavailableText);
  EXPECT_TRUE(undo_clear_activity(*engine_, *second->undo_token).has_value());
}

TEST_F(HistoryTest, ClearRefusals) {
  append("a");
  const std::string bytes = harness_.read("history.json");
  std::vector<std::string> too_many;
  // 301 different ids, so the rule against repeats cannot be what refuses this case.
  for (int n = 0; n < 301; ++n) too_many.push_back(std::to_string(n));
  const struct {
    const char* name;
    std::vector<std::string> ids;
    std::function<void(EngineState&)> arrange;
    std::string_view text;
  } cases[] = {
      {"too many", too_many, [](EngineState&) {}, kSelectionTooLargeText},
      {"empty id", {""}, [](EngineState&) {}, kSelectionInvalidText},
      {"long id", {std::string(257, 'a')}, [](EngineState&) {}, kSelectionInvalidText},
      {"repeat", {"x", "x"}, [](EngineState&) {}, kSelectionInvalidText},
      {"running",
       {"x"},
       [](EngineState& s) { s.live_status.operation = model::OperationProgress{}; },
       kOperationRunningText},
      {"restart", {"x"}, [](EngineState& s) { s.live_status.restart_requested = true; }, kActivityRestartText},
  };
  for (const auto& each : cases) {
    // Resets both flags before arranging the case; otherwise the running operation would still be
    // set when the restart case runs and would blur which rule refused it.
    with_state(*engine_, [&](EngineState& state) {
      state.live_status.operation.reset();
      state.live_status.restart_requested = false;
      each.arrange(state);
    });
    auto refused = clear_activity(*engine_, each.ids);
    ASSERT_FALSE(refused.has_value()) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
  }
  EXPECT_EQ(harness_.read("history.json"), bytes);
}

// Nothing calls finish here. Unwinding destroys the operation, and its destructor has to free the
// slot, set the last error and record a failed entry.
TEST_F(HistoryTest, AnOperationLeftByAnExceptionIsSettledAndHistoryCanChangeAgain) {
  append("a");
  const std::string kept_id = history().front().id;
  try {
    auto operation = RunningOperation::begin(*engine_, model::history_kind::kExport, "Exporting");
    ASSERT_TRUE(operation.has_value());
    throw std::runtime_error("thrown inside the operation");
  } catch (const std::runtime_error&) {
  }
  with_state(*engine_, [](EngineState& state) {
    EXPECT_FALSE(state.live_status.operation.has_value());
    EXPECT_EQ(state.live_status.last_error, kOperationStoppedText);
  });
  const auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.front().detail, kOperationStoppedText);
  EXPECT_EQ(entries.front().outcome, "failed");
  // Clearing is refused while an operation runs, so success here also shows that the slot was
  // really released.
  auto cleared = clear_activity(*engine_, {kept_id});
  ASSERT_TRUE(cleared.has_value()) << cleared.error().text;
  EXPECT_TRUE(undo_clear_activity(*engine_, *cleared->undo_token).has_value());
}

// The page tells a stopped operation from a failed one by the kind beside the last error, never by
// its words; the next operation starts with neither.
TEST_F(HistoryTest, TheLastErrorCarriesItsKindUntilTheNextOperation) {
  struct Case {
    const char* name;
    Result<void> outcome;
    std::optional<std::string> kind;
  };
  // The stop and the failure share the text "Stopped." on purpose, so the expected kinds cannot be
  // worked out from the message.
  const Case cases[] = {
      {"a stop", fail(ErrorKind::cancelled, "Stopped."), "cancelled"},
      {"a failure", fail(ErrorKind::io, "Stopped."), "io"},
      {"a success", Result<void>{}, std::nullopt},
  };
  for (const Case& each : cases) {
    {
      auto operation = RunningOperation::begin(*engine_, model::history_kind::kExport, "Exporting");
      ASSERT_TRUE(operation.has_value()) << each.name;
      (void)operation->finish(Result<void>(each.outcome));
    }
    with_state(*engine_,
               [&](EngineState& state) { EXPECT_EQ(state.live_status.last_error_kind, each.kind) << each.name; });
    // Starting the next operation has to wipe both fields at once, before it has any outcome of
    // its own. It is then finished with success so that the following case can begin.
    auto next = RunningOperation::begin(*engine_, model::history_kind::kExport, "Exporting");
    ASSERT_TRUE(next.has_value()) << each.name;
    with_state(*engine_, [&](EngineState& state) {
      EXPECT_FALSE(state.live_status.last_error) << each.name;
      EXPECT_FALSE(state.live_status.last_error_kind) << each.name;
    });
    (void)next->finish(Result<void>{});
  }
}

// A write that fails before it is committed must leave the entries in memory and the undo token
// untouched.
TEST_F(HistoryTest, AFailedWriteKeepsTheHistoryAndTheUndo) {
  append("a");
  append("b");
  auto cleared = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(cleared.has_value());
  const auto kept = history();
  // A folder in the file's place makes the rename of the new file fail.
  std::filesystem::remove(harness_.file("history.json"));
  // Creates history.json itself as a folder with a child inside. Since it is not empty, it later
  // takes remove_all to clear the way.
  std::filesystem::create_directories(harness_.file("history.json") / "in-the-way");
  auto undo = undo_clear_activity(*engine_, *cleared->undo_token);
  ASSERT_FALSE(undo.has_value());
  EXPECT_EQ(undo.error().text, kActivityNotSavedText);
  // This clear does match an entry, yet because its write fails it must not replace the undo still
  // on offer.
  auto clear = clear_activity(*engine_, {kept.front().id});
  ASSERT_FALSE(clear.has_value());
  EXPECT_EQ(clear.error().text, kActivityNotSavedText);
  EXPECT_EQ(history(), kept);
  std::filesystem::remove_all(harness_.file("history.json"));
  // The same token as in the failed attempt: a failed undo does not consume it.
  auto restored = undo_clear_activity(*engine_, *cleared->undo_token);
  ASSERT_TRUE(restored.has_value()) << restored.error().text;
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b"}));
}

// The rename commits the write, so a folder flush that fails after it leaves the
// new file in place: the history in memory follows the file, and the answer
// tells of the flush instead of saying the previous entries were preserved.
TEST_F(HistoryTest, AFolderFlushFailureAfterTheWriteKeepsMemoryWithTheFile) {
  append("a");
  append("b");
  const std::string failed = std::string(platform::kSavedNotFlushedPrefix) + "Input/output error (os error 5).";
  // The lambda limits the injected failure to this one call, so the later steps flush normally.
  // EIO is error 5 on Linux, which gives the number in the expected text.
  auto cleared = [&] {
    platform::test_seam::FolderFlushFailure failing(EIO);
    return clear_activity(*engine_, {history().front().id});
  }();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().text, failed);
  // Although the call returned an error, b is gone from both memory and file. Callers cannot read
  // this error as "nothing changed".
  EXPECT_EQ(titles(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(harness_.read("history.json"), json::write(history()));

  auto appended = [&] {
    platform::test_seam::FolderFlushFailure failing(EIO);
    return append_activity(*engine_, "scan", "c", "", "success");
  }();
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().text, failed);
  EXPECT_EQ(titles(), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(harness_.read("history.json"), json::write(history()));
}

// Runs one export per dialog answer. The answer is passed back unchanged, and an entry is added
// just for the failure; a cancel is a normal answer, so it leaves neither an entry nor a last
// error.
TEST_F(HistoryTest, ActivityFeedExport) {
  append("a");
  const auto saved_history = history();
  const struct {
    const char* name;
    Result<std::string> answer;
    bool failed;
  } cases[] = {
      {"saved", std::string(R"({"status":"saved","path":"/picked/activity.json"})"), false},
      {"cancelled by the user", std::string(R"({"status":"cancelled"})"), false},
      {"save failed", fail("The export file could not be written."), true},
  };
  // The save dialog opens while no operation, this one included, holds the slot.
  harness_.exporter.on_choose = [this] { EXPECT_TRUE(engine_->try_take_operation_gate()); };
  for (const auto& each : cases) {
    harness_.exporter.save_answer = each.answer;
    std::uint64_t revision_before = 0;
    std::size_t entries_before = 0;
    with_state(*engine_, [&](EngineState& state) {
      revision_before = state.live_status.status_revision;
      entries_before = state.history.size();
    });
    auto exported = export_activity_feed(*engine_, harness_.exporter, "de");
    EXPECT_EQ(exported, each.answer) << each.name;
    // The feed is built before a failure is recorded, so even in the failing case it starts with
    // the entry "a".
    EXPECT_EQ(harness_.exporter.built_from.front().id, saved_history.front().id) << each.name;
    EXPECT_EQ(harness_.exporter.built_limit, 300u);
    EXPECT_EQ(harness_.exporter.built_at, test_support::kStartTime);
    EXPECT_EQ(harness_.exporter.saved_language, "de");
    with_state(*engine_, [&](EngineState& state) {
      // The three outcomes move the revision by the same four steps, so a change in how often an
      // export publishes its status will show up here.
      EXPECT_EQ(state.live_status.status_revision, revision_before + 4) << each.name;
      EXPECT_FALSE(state.live_status.operation.has_value()) << each.name;
      EXPECT_EQ(state.live_status.last_error.has_value(), each.failed) << each.name;
      ASSERT_EQ(state.history.size(), entries_before + (each.failed ? 1 : 0)) << each.name;
      if (each.failed) {
        const model::HistoryEntry& entry = state.history.front();
        EXPECT_EQ(entry.kind, "export");
        EXPECT_EQ(entry.title, "Exporting the current activity feed");
        EXPECT_EQ(entry.detail, "The export file could not be written.");
        EXPECT_EQ(entry.outcome, "failed");
      }
    });
  }
  // Clears what the earlier cases saved, so that "null" below proves this run stopped at the
  // picker. The picker's failure is still recorded in the history.
  harness_.exporter.saved_document = {};
  harness_.exporter.choose_answer = fail("The activity export file picker is unavailable.");
  auto unpicked = export_activity_feed(*engine_, harness_.exporter, "en");
  ASSERT_FALSE(unpicked.has_value());
  EXPECT_EQ(unpicked.error().text, "The activity export file picker is unavailable.");
  EXPECT_EQ(harness_.exporter.saved_document.text(), "null") << "nothing is saved without a destination";
  with_state(*engine_, [&](EngineState& state) {
    EXPECT_EQ(state.history.front().detail, "The activity export file picker is unavailable.");
  });
}

// A refusal comes before the export counts as an operation: the revision stays at zero, no failed
// entry is written and the exporter is not asked to save.
TEST_F(HistoryTest, ActivityFeedExportRefusalsChangeNothing) {
  const struct {
    const char* name;
    std::function<void(EngineState&)> arrange;
    bool hold_gate;
    std::string_view text;
  } cases[] = {
      {"gate taken", [](EngineState&) {}, true, kOperationRunningText},
      {"restart requested", [](EngineState& s) { s.live_status.restart_requested = true; }, false,
       kRestartRequestedText},
  };
  for (const auto& each : cases) {
    with_state(*engine_, [&](EngineState& state) { each.arrange(state); });
    // The hold must live until the end of the loop body, or the gate would be free again when the
    // export asks for it.
    auto hold = each.hold_gate ? engine_->try_take_operation_gate() : std::nullopt;
    auto refused = export_activity_feed(*engine_, harness_.exporter, "en");
    ASSERT_FALSE(refused.has_value()) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
    with_state(*engine_, [&](EngineState& state) {
      EXPECT_EQ(state.live_status.status_revision, 0u) << each.name;
      EXPECT_TRUE(state.history.empty()) << each.name;
    });
  }
  EXPECT_TRUE(harness_.exporter.saved_language.empty());
}

TEST_F(HistoryTest, UndoIsLostWithTheProcess) {
  append("a");
  auto cleared = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(cleared.has_value());
  // Drops the old engine before opening the new one. Assigning directly would run open_ok while
  // the first engine still existed.
  engine_.reset();
  engine_ = harness_.open_ok();
  auto undo = undo_clear_activity(*engine_, *cleared->undo_token);
  ASSERT_FALSE(undo.has_value());
  EXPECT_EQ(undo.error().text, kUndoUnavailableText);
}

}  // namespace
}  // namespace quillet::engine
