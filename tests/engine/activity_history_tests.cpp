/*
 * Checks the activity history at the level of its file: the caps on count and bytes, clearing with
 * undo, and the refusals. The tests change the history through the engine's functions, copy the
 * entries out through with_state, and compare them with what the harness reads from history.json.
 * New entries go to the front, and entries brought back by undo go behind those already there. An
 * undo needs the token from the latest clear that removed something, given to the same engine that
 * issued it.
 */
#include "engine/activity_history.h"

#include <gtest/gtest.h>

#include "engine/engine_harness.h"

namespace quillet::engine {
namespace {

using test_support::EngineHarness;
using test_support::with_state;

// Each test gets its own harness and engine. If opening fails, the fatal assertion in SetUp keeps
// the test body from running on a null engine.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = harness_.open_ok();
    ASSERT_TRUE(engine_);
  }
  void append(std::string title, std::string detail = "") {
    ASSERT_TRUE(append_activity(*engine_, "scan", title, detail, "success").has_value());
  }
  std::vector<std::string> titles() {
    std::vector<std::string> result;
    with_state(*engine_, [&](EngineState& state) {
      for (const auto& entry : state.history) result.push_back(entry.title);
    });
    return result;
  }
  // A copy taken inside with_state, so the ids in it remain usable once the engine's list has
  // changed.
  std::vector<model::HistoryEntry> history() {
    std::vector<model::HistoryEntry> result;
    with_state(*engine_, [&](EngineState& state) { result = state.history; });
    return result;
  }

  // Declared before engine_ so that it is destroyed after it; the engine should not outlive the
  // harness that opened it.
  EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(HistoryTest, AppendKeepsTheNewest300AndCutsDetailsAtCharacters) {
  // 301 numbers plus "last" is two more than the 300 kept, which drops "1" and "2" and leaves "3"
  // at the back.
  for (int n = 1; n <= 301; ++n) append(std::to_string(n));
  std::string detail;
  for (int n = 0; n < 1'250; ++n) detail += "\xC3\xA9\xC3\xA9";  // 2,500 two-byte characters
  append("last", detail);
  const auto entries = history();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().title, "last");
  // 4,000 bytes of the 5,000 given, ending exactly between two characters.
  EXPECT_EQ(entries.front().detail, detail.substr(0, 4'000));
  EXPECT_EQ(entries.back().title, "3");
  EXPECT_EQ(harness_.read("history.json"), model::write_history(entries));
}

TEST_F(HistoryTest, OldestEntriesGiveWayWhenTheFileWouldPassItsByteBound) {
  // Exactly 300 appends never exceed the count cap, so ending with fewer than 300 entries must be
  // the work of the byte bound. The number comes first in the title so that the newest entry can
  // be recognised by its first three characters.
  for (int n = 1; n <= 300; ++n) append(std::to_string(n) + std::string(7'000, 'x'));
  const auto entries = history();
  const std::string bytes = harness_.read("history.json");
  EXPECT_LE(bytes.size(), model::kMaxHistoryBytes);
  EXPECT_LT(entries.size(), 300u);
  EXPECT_EQ(entries.front().title.substr(0, 3), "300");
  EXPECT_EQ(bytes, model::write_history(entries));

  // A title as long as the whole bound cannot fit even in an empty history. The refusal must leave
  // the older entries in the file instead of evicting them for nothing.
  auto refused = append_activity(*engine_, "scan", std::string(model::kMaxHistoryBytes, 'y'), "", "success");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, model::kHistoryFullText);
  EXPECT_EQ(harness_.read("history.json"), bytes);
}

TEST_F(HistoryTest, ClearThenUndoRestoresTheSameBytes) {
  for (const char* title : {"a", "b", "c"}) append(title);
  const auto entries = history();
  // Removes c and a, the first and last of c, b, a. The id "missing" is ignored and not counted.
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

  // Starts from the order b, c, a left by the undo above. Clearing everything and undoing it keeps
  // that order, so the bytes match exactly.
  const std::string before = harness_.read("history.json");
  auto all = clear_activity(*engine_, {entries[0].id, entries[1].id, entries[2].id});
  ASSERT_TRUE(all.has_value());
  ASSERT_TRUE(undo_clear_activity(*engine_, *all->undo_token).has_value());
  EXPECT_EQ(harness_.read("history.json"), before);
}

TEST_F(HistoryTest, NewerEntriesStayFirstAfterAnUndo) {
  append("old");
  auto cleared = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(cleared.has_value());
  // Appending after the clear must not invalidate its token.
  append("new");
  ASSERT_TRUE(undo_clear_activity(*engine_, *cleared->undo_token).has_value());
  EXPECT_EQ(titles(), (std::vector<std::string>{"new", "old"}));
}

TEST_F(HistoryTest, AClearThatMissesKeepsTheEarlierUndoAndASecondClearReplacesIt) {
  append("a");
  append("b");
  // Clears b, the newest; the second successful clear takes a. Just the later token works after
  // that, and trying the stale one does not spend it.
  auto first = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(first.has_value());
  auto missed = clear_activity(*engine_, {"nothing"});
  ASSERT_TRUE(missed.has_value());
  EXPECT_EQ(missed->cleared_count, 0u);
  EXPECT_FALSE(missed->undo_token.has_value());
  auto second = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(second.has_value());
  auto stale = undo_clear_activity(*engine_, *first->undo_token);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().text, kUndoUnavailableText);
  EXPECT_TRUE(undo_clear_activity(*engine_, *second->undo_token).has_value());
}

TEST_F(HistoryTest, ClearRefusals) {
  append("a");
  const std::string bytes = harness_.read("history.json");
  std::vector<std::string> too_many;
  // The ids differ from one another, so the size rule and not the repeat rule has to refuse them.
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
      {"running", {"x"}, [](EngineState& s) { s.live_status.operation = model::OperationProgress{}; },
       kOperationRunningText},
      {"restart", {"x"}, [](EngineState& s) { s.live_status.restart_requested = true; }, kActivityRestartText},
  };
  for (const auto& each : cases) {
    // Undoes the previous case's arrangement first, so that one condition is tested at a time.
    with_state(*engine_, [&](EngineState& state) {
      state.live_status.operation.reset();
      state.live_status.restart_requested = false;
      each.arrange(state);
    });
    auto refused = clear_activity(*engine_, each.ids);
    ASSERT_FALSE(refused.has_value()) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
  }
  // One check after the loop is enough: a write by any of the refused clears would show in the
  // bytes.
  EXPECT_EQ(harness_.read("history.json"), bytes);
}

TEST_F(HistoryTest, UndoIsLostWithTheProcess) {
  append("a");
  auto cleared = clear_activity(*engine_, {history().front().id});
  ASSERT_TRUE(cleared.has_value());
  // The old engine has to be gone before the folder is opened again. The history survives in the
  // file, but the undo lived in the engine's memory.
  engine_.reset();
  engine_ = harness_.open_ok();
  auto undo = undo_clear_activity(*engine_, *cleared->undo_token);
  ASSERT_FALSE(undo.has_value());
  EXPECT_EQ(undo.error().text, kUndoUnavailableText);
}

}  // namespace
}  // namespace quillet::engine
