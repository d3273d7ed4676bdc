/*
 * Checks how history entries are read and written as JSON, how long details and long histories are
 * cut, and how cleared entries are merged back on undo. The undo tests use short identifiers and
 * look at the order of the merged list and at the count of entries restored. They also cover the
 * entry limit and the byte limit at which merging stops.
 */
#include "model/scan/history.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "scan_test_support.h"

namespace quillet::model {
namespace {

using test::expect_refused;
using test::expect_round_trip;

// Only the identifier and the detail vary, so entries made with the default detail differ by
// identifier alone.
HistoryEntry entry(std::string id, std::string detail = "d") {
  return HistoryEntry{
      .id = std::move(id), .time = 1, .kind = "scan", .title = "t", .detail = std::move(detail), .outcome = "success"};
}

std::vector<HistoryEntry> entries(std::initializer_list<const char*> ids) {
  std::vector<HistoryEntry> out;
  for (const char* id : ids) {
    out.push_back(entry(id));
  }
  return out;
}

TEST(HistoryRecords, EmptyHistoryIsAnEmptyArray) {
  EXPECT_EQ(json::write(std::vector<HistoryEntry>{}), "[]");
  auto read = json::read<std::vector<HistoryEntry>>("[]");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

TEST(HistoryRecords, EntriesRoundTripWithAnyKindWord) {
  // Neither the kind nor the identifier is held to a fixed form: an unfamiliar kind and the
  // one-letter identifier "x" both survive.
  expect_round_trip<std::vector<HistoryEntry>>(
      R"([{"id":"0b6f0b0e-3a0e-4c57-9d1c-7e0b8a9f1a2b","time":1765650000,"kind":"something-new",)"
      R"("title":"Device scan completed","detail":"12 devices","outcome":"success"},)"
      R"({"id":"x","time":0,"kind":"scan","title":"","detail":"","outcome":"failed"}])");
}

TEST(HistoryRecords, Refusals) {
  expect_refused<std::vector<HistoryEntry>>(R"([{"id":"x","time":0,"kind":"scan","title":"","detail":""}])",
                                            "missing field `outcome`");
  // Time must be a non-negative whole number written as an integer: -5 is refused, and so is 1.0
  // although its value is whole.
  expect_refused<std::vector<HistoryEntry>>(
      R"([{"id":"x","time":-5,"kind":"scan","title":"","detail":"","outcome":"o"}])");
  expect_refused<std::vector<HistoryEntry>>(
      R"([{"id":"x","time":1.0,"kind":"scan","title":"","detail":"","outcome":"o"}])");
  expect_refused<std::vector<HistoryEntry>>(
      R"([{"id":"x","time":1,"kind":"scan","title":"","detail":"","outcome":"o","extra":1}])", "unknown field");
  expect_refused<std::vector<HistoryEntry>>(R"([["x",1,"scan","",""]])", "struct HistoryEntry with 6 elements");
  expect_refused<std::vector<HistoryEntry>>("null");
}

TEST(HistoryRecords, ResultsAreWrittenWithEveryKey) {
  // An absent undo token is written as null and not left out.
  EXPECT_EQ(json::write(HistoryClearResult{}), R"({"events":[],"clearedCount":0,"undoToken":null})");
  EXPECT_EQ(json::write(HistoryClearResult{.events = {}, .cleared_count = 2, .undo_token = "t"}),
            R"({"events":[],"clearedCount":2,"undoToken":"t"})");
  EXPECT_EQ(json::write(HistoryRestoreResult{.events = entries({"a"}), .restored_count = 1}),
            R"({"events":[{"id":"a","time":1,"kind":"scan","title":"t","detail":"d","outcome":"success"}],)"
            R"("restoredCount":1})");
}

TEST(HistoryLimits, DetailIsCutByCharacters) {
  EXPECT_EQ(cut_history_detail(std::string(2500, 'x')), std::string(2000, 'x'));
  // Each letter takes two bytes, so 2000 of them are 4000 bytes and still pass uncut: the limit
  // counts characters, not bytes. With the euro sign added there are 2001, and the cut brings them
  // back to 2000.
  std::string multibyte;
  for (int i = 0; i < 2000; ++i) {
    multibyte += "\xC3\xA9";  // é
  }
  EXPECT_EQ(cut_history_detail(multibyte), multibyte);
  EXPECT_EQ(base::count_scalar_values(cut_history_detail(multibyte + "\xE2\x82\xAC")), 2000u);
}

TEST(HistoryLimits, LoadingKeepsTheFirstThreeHundred) {
  std::vector<HistoryEntry> history;
  // Five entries too many do not make the load fail. The identifiers run from e0 to e304, and the
  // ones from e300 on are dropped.
  for (std::size_t i = 0; i < kMaxHistoryEntries + 5; ++i) {
    history.push_back(entry("e" + std::to_string(i)));
  }
  auto read = read_history_file(json::write(history));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), kMaxHistoryEntries);
  EXPECT_EQ(read->back().id, "e299");
}

TEST(HistoryUndo, CurrentEntriesFirstThenRemovedOnesWithoutRepeats) {
  // The first list is what the history holds now, the second what was cleared. "a" is in both and
  // stays at its current place, so only "b" and "c" count as restored.
  const auto merged = merge_cleared_history(entries({"n1", "a"}), entries({"a", "b", "c"}));
  ASSERT_EQ(merged.events.size(), 4u);
  EXPECT_EQ(merged.events[0].id, "n1");
  EXPECT_EQ(merged.events[1].id, "a");
  EXPECT_EQ(merged.events[2].id, "b");
  EXPECT_EQ(merged.events[3].id, "c");
  EXPECT_EQ(merged.restored_count, 2u);
}

TEST(HistoryUndo, KeepsEveryCurrentEntryAndRepeatsAmongTheRemovedOnesOnce) {
  // A hand-edited file may repeat an identifier; what the user still sees stays.
  const auto merged = merge_cleared_history(entries({"x", "n", "x"}), entries({"r", "x", "r"}));
  std::vector<std::string> ids;
  for (const HistoryEntry& e : merged.events) {
    ids.push_back(e.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "n", "x", "r"}));
  EXPECT_EQ(merged.restored_count, 1u);
}

TEST(HistoryUndo, StopsAtThreeHundredEntriesAndBeforeTheSizeLimit) {
  std::vector<HistoryEntry> current;
  std::vector<HistoryEntry> removed;
  for (std::size_t i = 0; i < 250; ++i) {
    current.push_back(entry("c" + std::to_string(i)));
    removed.push_back(entry("r" + std::to_string(i)));
  }
  // The 250 current entries leave room for 50 of the 250 removed ones.
  auto merged = merge_cleared_history(current, removed);
  EXPECT_EQ(merged.events.size(), kMaxHistoryEntries);
  EXPECT_EQ(merged.restored_count, 50u);

  // Two details of 900,000 characters fit within the byte limit and a third does not. Merging
  // keeps the long details whole; cut to 2000 characters, all three entries would fit.
  std::vector<HistoryEntry> big;
  for (std::size_t i = 0; i < 3; ++i) {
    HistoryEntry e = entry("b" + std::to_string(i));
    e.detail = std::string(900'000, 'z');
    big.push_back(e);
  }
  merged = merge_cleared_history({}, big);
  EXPECT_EQ(merged.events.size(), 2u);
  EXPECT_LE(json::write(merged.events).size(), kMaxHistoryBytes);
}

}  // namespace
}  // namespace quillet::model
