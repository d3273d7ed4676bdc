/*
 * Checks how answers to hardware catalog queries are filed into numbered slots, one slot per
 * query. Each test builds its slots first, records pages or failures with record_query_outcome,
 * and then reads the shared state: rows, status, counters and the has_more flag. Recording in one
 * slot can affect others, because all slots share one row budget and an empty answer can settle
 * longer queries. The later tests cover which slots select_round still asks for and how answers
 * move to and from a search store.
 */
#include "catalog_readers/catalog_query_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::catalog_readers {
namespace {

using model::QueryStatus;
using model::SearchPage;
using model::SearchRow;

// Slot i belongs to hardware_ids[i]. The demands and interrupted lists run parallel to the queries
// and are indexed by the same slot number, so they must be given the same length.
SearchSlots slots_for(const std::vector<std::string>& hardware_ids) {
  std::vector<model::CatalogQuery> queries;
  for (const std::string& id : hardware_ids) {
    queries.push_back(model::CatalogQuery{.id = "hwq:" + id, .hardware_id = id});
  }
  SearchSlots slots;
  slots.state = model::new_hardware_catalog_state(7, {}, std::move(queries));
  slots.demands.assign(hardware_ids.size(), {});
  slots.interrupted.assign(hardware_ids.size(), false);
  return slots;
}

// With the defaults, rows differ only in their update id, so a test has to pass a title or version
// where grouping or ordering matters.
SearchRow slot_row(std::string update_id, std::string title = "Driver",
                   std::optional<std::string> version = "1.0.0.0") {
  return SearchRow{.update_id = std::move(update_id),
                   .title = std::move(title),
                   .products = "Windows 11",
                   .classification = "Drivers",
                   .version = std::move(version),
                   .bytes = 1'000,
                   .last_updated = "1/2/2025"};
}

SearchPage page(std::string query, std::vector<SearchRow> rows, bool has_more = false) {
  return SearchPage{.query = std::move(query), .rows = std::move(rows), .has_more = has_more, .page = 1};
}

std::vector<std::string> update_ids(const model::CatalogQuery& query) {
  std::vector<std::string> ids;
  for (const SearchRow& kept : query.rows) ids.push_back(kept.update_id);
  return ids;
}

TEST(CatalogQuerySlots, OrdersRowsByVersionThenTakesOneRowOfEachFamilyInTurn) {
  auto slots = slots_for({"PCI\\VEN_8086"});
  // Family A at version 2, family B at version 1, listed scrambled; an
  // unreadable version goes after every readable one.
  const SearchPage answer =
      page("PCI\\VEN_8086", {slot_row("b2", "B", "1.0.0.0"), slot_row("a3", "A", "2.0.0.0"), slot_row("x", "X", "beta"),
                             slot_row("b1", "B", "1.0.0.0"), slot_row("a1", "A", "2.0.0.0"),
                             slot_row("b3", "B", "1.0.0.0"), slot_row("a2", "A", "2.0.0.0")});
  ASSERT_TRUE(record_query_outcome(slots, 0, answer));
  // Sorted by version and then id, the rows are a1 a2 a3, b1 b2 b3, x. Taking one per family in
  // turn gives a1 b1 x, then a2 b2 since X has run out, then a3 b3.
  EXPECT_EQ(update_ids(slots.state.queries[0]), (std::vector<std::string>{"a1", "b1", "x", "a2", "b2", "a3", "b3"}));
  EXPECT_EQ(slots.state.queries[0].status, QueryStatus::Checked);
  EXPECT_EQ(slots.state.completed_query_count, 1u);
}

TEST(CatalogQuerySlots, KeepsAThousandRowsAndRefusesAnswersThatDoNotBelongToTheSlot) {
  const auto rows_numbered = [](std::size_t count) {
    std::vector<SearchRow> rows;
    for (std::size_t i = 0; i < count; ++i) rows.push_back(slot_row("u" + std::to_string(10'000 + i)));
    return rows;
  };
  struct Case {
    const char* what;
    SearchPage answer;
    std::size_t kept;
    bool has_more;
    std::optional<std::string_view> refused;
  } cases[] = {
      {"exactly the row limit", page("Q", rows_numbered(1'000)), 1'000, false, {}},
      {"one row over", page("Q", rows_numbered(1'001)), 1'000, true, {}},
      {"empty answer keeps the page's flag", page("Q", {}, true), 0, true, {}},
      {"ids differing in case are distinct", page("Q", {slot_row("ab"), slot_row("AB")}), 2, false, {}},
      {"another query's page", page("q", {slot_row("a")}), 0, false, kQueryBindingText},
      {"one update twice", page("Q", {slot_row("a"), slot_row("a")}), 0, false, kDuplicateCandidateText},
  };
  for (const Case& c : cases) {
    auto slots = slots_for({"Q"});
    const auto recorded = record_query_outcome(slots, 0, c.answer);
    if (c.refused) {
      ASSERT_FALSE(recorded) << c.what;
      EXPECT_EQ(recorded.error().text, *c.refused) << c.what;
      // A refused answer must leave the slot as it was, so the query is still pending and can be
      // asked again.
      EXPECT_EQ(slots.state.queries[0].status, QueryStatus::Pending) << c.what;
      continue;
    }
    ASSERT_TRUE(recorded) << c.what;
    EXPECT_EQ(slots.state.queries[0].rows.size(), c.kept) << c.what;
    EXPECT_EQ(slots.state.queries[0].has_more, c.has_more) << c.what;
  }
  auto slots = slots_for({"Q"});
  // There is only slot 0 here, so index 1 must come back as an error and not reach past the end of
  // the queries.
  EXPECT_EQ(record_query_outcome(slots, 1, page("Q", {})).error().text, kUnknownQueryText);
}

TEST(CatalogQuerySlots, AFailureKeepsAnIncompleteListingAndCutsItsText) {
  auto slots = slots_for({"A", "B"});
  ASSERT_TRUE(record_query_outcome(slots, 0, page("A", {slot_row("a")}, true)));
  const std::string long_text(500, 'x');
  ASSERT_TRUE(record_query_outcome(slots, 0, fail(long_text)));
  ASSERT_TRUE(record_query_outcome(slots, 1, fail(kBusyText)));
  // Slot 0 already holds a row from a listing that said there was more, so the failure is only
  // noted beside it, cut from 500 to 300 characters. Slot 1 has nothing to keep and becomes the
  // single failed query.
  const auto& incomplete = slots.state.queries[0];
  EXPECT_EQ(incomplete.status, QueryStatus::Checked);
  EXPECT_EQ(incomplete.rows.size(), 1u);
  EXPECT_EQ(incomplete.error, std::string(300, 'x'));
  EXPECT_EQ(slots.state.queries[1].status, QueryStatus::Failed);
  EXPECT_TRUE(is_busy(slots.state.queries[1]));
  EXPECT_EQ(slots.state.failed_query_count, 1u);
}

TEST(CatalogQuerySlots, SharesABudgetByTheLargestCommonLevel) {
  // At level 17 the shares are 10, 17 and 17, which is 44 of 45; the spare one goes to the first
  // demand still above the level, giving 18. A budget of 45 covers 10 and 20 outright, so those
  // stay whole.
  EXPECT_EQ(fair_shares({10, 20, 30}, 45), (std::vector<std::uint64_t>{10, 18, 17}));
  EXPECT_EQ(fair_shares({10, 20}, 45), (std::vector<std::uint64_t>{10, 20}));
  EXPECT_EQ(fair_shares({5, 5, 5}, 4), (std::vector<std::uint64_t>{2, 1, 1}));
}

TEST(CatalogQuerySlots, HoldsAllSlotsTogetherToTheirFairShareOfRows) {
  std::vector<std::string> ids;
  for (int i = 0; i < 17; ++i) ids.push_back("Q" + std::to_string(i));
  auto slots = slots_for(ids);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::vector<SearchRow> rows;
    for (int r = 0; r < 1'000; ++r) rows.push_back(slot_row(ids[i] + "-" + std::to_string(r)));
    // The first sixteen answers total 16,000 rows and fit the budget. The seventeenth goes over
    // it, so recording it must also trim slots that were filled earlier.
    ASSERT_TRUE(record_query_outcome(slots, i, page(ids[i], std::move(rows))));
  }
  std::size_t total = 0;
  for (const auto& query : slots.state.queries) total += query.rows.size();
  EXPECT_EQ(total, kMaxStateRows);
  // 17 demands of 1,000 over 16,384: level 963, the 13 spare rows to the first slots.
  EXPECT_EQ(slots.state.queries[12].rows.size(), 964u);
  EXPECT_EQ(slots.state.queries[13].rows.size(), 963u);
  // The page said it had no more; the flag is set because rows were cut from the slot.
  EXPECT_TRUE(slots.state.queries[16].has_more);
}

TEST(CatalogQuerySlots, AnEmptyShorterQuerySettlesOnlyItsAmpersandExtensions) {
  auto slots = slots_for(
      {"PCI\\VEN_8086", "PCI\\VEN_8086&DEV_1234", "PCI\\VEN_808", "pci\\ven_8086", "PCI\\VEN_8086&DEV_1234&X"});
  // Depth counts the other queries that this one extends at an ampersand. The last id extends two
  // of them. "PCI\VEN_808" is a prefix of others but not up to an ampersand, and the lower-case id
  // matches nothing because case counts.
  EXPECT_EQ(slot_depths(slots), (std::vector<std::size_t>{0, 1, 0, 0, 2}));
  ASSERT_TRUE(record_query_outcome(slots, 0, page("PCI\\VEN_8086", {})));
  auto round = select_round(slots, {1, 2, 3, 4}, false);
  ASSERT_TRUE(round);
  // Slots 1 and 4 drop out of the round, since an empty result for the shorter id leaves nothing
  // for its extensions to find. Slots 2 and 3 are unrelated to it and are still asked.
  EXPECT_EQ(*round, (std::vector<RoundPair>{{2, "PCI\\VEN_808"}, {3, "pci\\ven_8086"}}));
  const auto& settled = slots.state.queries[1];
  EXPECT_EQ(settled.status, QueryStatus::Checked);
  EXPECT_EQ(settled.inferred_from, "PCI\\VEN_8086");
  EXPECT_FALSE(settled.has_more);
  ASSERT_TRUE(record_query_outcome(slots, 1, page("PCI\\VEN_8086&DEV_1234", {slot_row("a")})));
  // A real answer replaces the inferred one, so the note of where the result came from must go.
  EXPECT_FALSE(slots.state.queries[1].inferred_from.has_value());
}

TEST(CatalogQuerySlots, ABusyShorterQueryHoldsBackItsExtensionsOnlyWhenAsked) {
  auto slots = slots_for({"USB\\VID_1", "USB\\VID_1&PID_2"});
  ASSERT_TRUE(record_query_outcome(slots, 0, fail(kBusyText)));
  // The last argument decides: with true the extension waits for its busy shorter query, with
  // false it is asked anyway.
  EXPECT_TRUE(select_round(slots, {1}, true)->empty());
  EXPECT_EQ(select_round(slots, {1}, false)->size(), 1u);
}

TEST(CatalogQuerySlots, StoredAnswersSettleTheirSlotsAndAreFiledBack) {
  auto slots = slots_for({"A", "B"});
  model::SearchStore store;
  model::remember_search(store, "A", {slot_row("a")}, 2, 100);
  auto answered = answer_from_store(slots, store, {0, 1});
  ASSERT_TRUE(answered);
  // Only slots the store could answer are returned. B has no entry and stays pending, so it still
  // has to be searched.
  EXPECT_EQ(*answered, (std::set<std::size_t>{0}));
  EXPECT_EQ(slots.state.queries[0].omitted, 2u);
  EXPECT_EQ(slots.state.queries[1].status, QueryStatus::Pending);
  model::SearchStore filed;
  add_stored_answer(filed, slots.state.queries[0], 200);
  EXPECT_EQ(filed.entries.at("A").at, 200u);
  // The total is rebuilt as the one row kept plus the two omitted, so the omitted count survives
  // the trip through the store, and the entry takes the new time 200.
  EXPECT_EQ(filed.entries.at("A").page.total, 3u);
}

}  // namespace
}  // namespace quillet::catalog_readers
