/*
 * Tests the state of a hardware catalog search, from its planned queries and device routes to the
 * settled results, and the digest that ties it to one inventory. A query starts pending and is
 * settled by its index as completed, inferred from a shorter query, or failed. Settling also
 * updates the state's counts and shares one bound on rows among the queries, so settling one query
 * can trim the rows of others. Calls that are refused must leave the state as it was.
 */
#include "model/catalog/hardware_catalog_state.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "json/record.h"

namespace quillet::model {
namespace {

CatalogQuery planned_query(std::string id, std::string hardware_id, std::vector<std::uint64_t> devices) {
  return CatalogQuery{.id = std::move(id), .hardware_id = std::move(hardware_id), .device_indices = std::move(devices)};
}

CatalogRoute route(std::uint64_t index, std::string device_id, bool present, RouteStatus status,
                   std::vector<std::string> query_ids, std::vector<RouteNote> notes) {
  // Worked out before the initializer below, which moves query_ids away; asking for empty() after
  // that move would give an unreliable answer.
  const std::uint64_t eligible = query_ids.empty() ? 0 : 1;
  return CatalogRoute{.inventory_index = index,
                      .device_id = std::move(device_id),
                      .present = present,
                      .status = status,
                      .query_ids = std::move(query_ids),
                      .eligible_hardware_id_count = eligible,
                      .notes = std::move(notes)};
}

TEST(HardwareCatalogState, FreshStateIsPendingAndWrittenInTableOrder) {
  // The query identifier is "hwq:" and the SHA-256 of the hardware ID, from
  // printf '%s' 'PCI\VEN_10DE&DEV_2484' | sha256sum.
  const std::string query_id = "hwq:1d1d905d864a01a6659e1ca947f8d1ada11690fd70b2d784ea08974e8061dc16";
  // Carries leftovers of an earlier run on purpose: a failed status, an error text and a more
  // marker. The new state must come out pending, with neither error nor marker.
  CatalogQuery stale = planned_query(query_id, "PCI\\VEN_10DE&DEV_2484", {0, 1});
  stale.status = QueryStatus::Failed;
  stale.error = "old";
  stale.has_more = true;
  // Of four routes, three are present and count as devices, and two of these lead to a query and
  // count as routed. Both share the one query, whose device indices are therefore 0 and 1.
  const auto state = new_hardware_catalog_state(
      1700000000,
      {route(0, "PCI\\GPU\\0", true, RouteStatus::CatalogSearch, {query_id}, {RouteNote::PrimaryHardwareIdsOnly}),
       route(1, "PCI\\GPU\\1", true, RouteStatus::CatalogSearch, {query_id},
             {RouteNote::PrimaryHardwareIdsOnly, RouteNote::QueryCapacityReached}),
       route(2, "ACPI\\CPU\\0", true, RouteStatus::ProcessorManaged, {}, {RouteNote::ProcessorUsesWindowsServicing}),
       route(3, "ROOT\\GONE", false, RouteStatus::NonPresent, {}, {})},
      {stale});
  // Note the two kinds of absence: error and inferredFrom are written as null, while rows and
  // notes without content are written as empty arrays.
  EXPECT_EQ(
      json::write(state),
      R"({"inventoryScannedAt":1700000000,"deviceCount":3,"routedDeviceCount":2,"queryCount":1,)"
      R"("completedQueryCount":0,"failedQueryCount":0,"running":false,"cancelled":false,)"
      R"("queries":[{"id":")" +
          query_id +
          R"(","hardwareId":"PCI\\VEN_10DE&DEV_2484",)"
          R"("deviceIndices":[0,1],"status":"pending","hasMore":false,"omitted":0,"inferredFrom":null,)"
          R"("error":null,"rows":[]}],)"
          R"("routes":[{"inventoryIndex":0,"deviceId":"PCI\\GPU\\0","present":true,"status":"catalogSearch",)"
          R"("queryIds":[")" +
          query_id +
          R"("],"eligibleHardwareIdCount":1,"deferredHardwareIdCount":0,)"
          R"("rejectedHardwareIdCount":0,"osManagedIdCount":0,"notes":["primaryHardwareIdsOnly"]},)"
          R"({"inventoryIndex":1,"deviceId":"PCI\\GPU\\1","present":true,"status":"catalogSearch",)"
          R"("queryIds":[")" +
          query_id +
          R"("],"eligibleHardwareIdCount":1,"deferredHardwareIdCount":0,)"
          R"("rejectedHardwareIdCount":0,"osManagedIdCount":0,"notes":["primaryHardwareIdsOnly","queryCapacityReached"]},)"
          R"({"inventoryIndex":2,"deviceId":"ACPI\\CPU\\0","present":true,"status":"processorManaged",)"
          R"("queryIds":[],"eligibleHardwareIdCount":0,"deferredHardwareIdCount":0,)"
          R"("rejectedHardwareIdCount":0,"osManagedIdCount":0,"notes":["processorUsesWindowsServicing"]},)"
          R"({"inventoryIndex":3,"deviceId":"ROOT\\GONE","present":false,"status":"nonPresent",)"
          R"("queryIds":[],"eligibleHardwareIdCount":0,"deferredHardwareIdCount":0,)"
          R"("rejectedHardwareIdCount":0,"osManagedIdCount":0,"notes":[]}]})");
}

// ---- Settling ----------------------------------------------------------------

SearchRow state_row(std::string update_id, std::optional<std::string> version) {
  return SearchRow{.update_id = std::move(update_id),
                   .title = "Driver",
                   .products = "Windows 11",
                   .classification = "Drivers",
                   .version = std::move(version),
                   .bytes = 1000,
                   .last_updated = "2024-01-01"};
}

// Makes one pending query for each hardware ID, in the given order, so an index used in a test is
// also the position in its list. The identifiers are plain numbers after the prefix, not digests,
// and there are no routes because settling is tested through the queries alone.
HardwareCatalogState state_with_queries(const std::vector<std::string>& hardware_ids) {
  std::vector<CatalogQuery> queries;
  for (std::size_t i = 0; i < hardware_ids.size(); ++i) {
    queries.push_back(planned_query("hwq:" + std::to_string(i), hardware_ids[i], {i}));
  }
  return new_hardware_catalog_state(1700000000, {}, std::move(queries));
}

std::vector<std::string> update_ids(const CatalogQuery& query) {
  std::vector<std::string> ids;
  for (const auto& r : query.rows) {
    ids.push_back(r.update_id);
  }
  return ids;
}

TEST(HardwareCatalogSettling, OrdersRowsByVersionThenIdentifierThenListing) {
  auto state = state_with_queries({"PCI\\VEN_1"});
  SearchPage result{.query = "PCI\\VEN_1", .total = 7, .page = 1};
  // The listing is shuffled and mixes usable versions with a missing one, a text that is no
  // version and one with five parts.
  result.rows = {state_row("c", std::nullopt), state_row("b", "1.2.3.4"), state_row("e", "n/a"),
                 state_row("a", "1.2.3.4"),    state_row("f", "1.10"),    state_row("d", "9.0.0"),
                 state_row("g", "1.2.3.4.5")};
  ASSERT_TRUE(settle_completed_query(state, 0, result));
  EXPECT_EQ(update_ids(state.queries[0]), (std::vector<std::string>{"d", "f", "a", "b", "c", "e", "g"}));
  EXPECT_EQ(state.queries[0].status, QueryStatus::Checked);
  EXPECT_FALSE(state.queries[0].has_more);
  EXPECT_EQ(state.completed_query_count, 1u);
}

TEST(HardwareCatalogSettling, CompletedSearchTakesMoreMarkersAndRowBound) {
  struct Case {
    const char* what;
    bool has_more;
    bool truncated;
    std::size_t rows;
    std::size_t kept;
    bool expect_more;
  };
  // Further pages, a truncated page and rows cut at 1,000 each set the more marker. Omitted
  // results do not: each case omits 2, and the complete one still ends without the marker.
  const Case cases[] = {
      {"complete", false, false, 3, 3, false},
      {"further pages", true, false, 3, 3, true},
      {"cut short", false, true, 3, 3, true},
      {"1,001 rows", false, false, 1001, 1000, true},
  };
  for (const auto& c : cases) {
    auto state = state_with_queries({"PCI\\VEN_1"});
    // Starts from a failure so that the case also shows completion clearing the error and taking
    // the query out of the failed count.
    ASSERT_TRUE(settle_failed_query(state, 0, "earlier failure"));
    SearchPage result{.query = "PCI\\VEN_1", .has_more = c.has_more, .truncated = c.truncated, .omitted = 2};
    for (std::size_t i = 0; i < c.rows; ++i) {
      // Counting from 10000 keeps the identifiers equally long, so their text order is their
      // numeric order.
      result.rows.push_back(state_row("id" + std::to_string(10000 + i), std::nullopt));
    }
    ASSERT_TRUE(settle_completed_query(state, 0, result)) << c.what;
    const CatalogQuery& query = state.queries[0];
    EXPECT_EQ(query.rows.size(), c.kept) << c.what;
    EXPECT_EQ(query.has_more, c.expect_more) << c.what;
    EXPECT_EQ(query.omitted, 2u) << c.what;
    EXPECT_EQ(query.error, std::nullopt) << c.what;
    EXPECT_EQ(state.failed_query_count, 0u) << c.what;
  }
}

TEST(HardwareCatalogSettling, ResultListingOneUpdateTwiceIsRefusedAndChangesNothing) {
  auto state = state_with_queries({"PCI\\VEN_1"});
  const auto before = state;
  // The two rows named "a" are apart and have different versions, so neither comparing neighbours
  // nor comparing whole rows would find the duplicate.
  SearchPage result{.query = "PCI\\VEN_1",
                    .rows = {state_row("a", "1.0"), state_row("b", "2.0"), state_row("a", "3.0")}};
  auto settled = settle_completed_query(state, 0, result);
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().text, "Duplicate catalog candidate identity");
  // The whole state is compared, so the check for duplicates has to come before any change to
  // rows, status or counts.
  EXPECT_EQ(state, before);
}

TEST(HardwareCatalogSettling, InfersOnlyFromCheckedEmptyCompleteShorterQuery) {
  struct Case {
    const char* what;
    SearchPage shorter_result;
    const char* longer;
    bool inferred;
  };
  // An empty result for a shorter hardware ID settles a longer one only if nothing was left out:
  // no rows, no further pages and no omitted results. The longer ID must also continue with '&', a
  // new part. PCI\VEN_12 begins with PCI\VEN_1, but its next character is '2', so it names a
  // different vendor value and has to be searched itself.
  const Case cases[] = {
      {"empty and complete", SearchPage{}, "PCI\\VEN_1&DEV_2", true},
      {"shorter has rows", SearchPage{.rows = {state_row("a", "1.0")}}, "PCI\\VEN_1&DEV_2", false},
      {"shorter has more", SearchPage{.has_more = true}, "PCI\\VEN_1&DEV_2", false},
      {"shorter omitted results", SearchPage{.omitted = 1}, "PCI\\VEN_1&DEV_2", false},
      {"not followed by &", SearchPage{}, "PCI\\VEN_12", false},
  };
  for (const auto& c : cases) {
    auto state = state_with_queries({"PCI\\VEN_1", c.longer});
    ASSERT_TRUE(settle_completed_query(state, 0, c.shorter_result)) << c.what;
    EXPECT_EQ(settle_inferred_query(state, 1), c.inferred) << c.what;
    const CatalogQuery& longer = state.queries[1];
    if (c.inferred) {
      EXPECT_EQ(longer.status, QueryStatus::Checked) << c.what;
      // Records which query the answer came from, so an inferred result can be told from a
      // searched one although both are checked and counted as completed.
      EXPECT_EQ(longer.inferred_from, "PCI\\VEN_1") << c.what;
      EXPECT_EQ(state.completed_query_count, 2u) << c.what;
    } else {
      EXPECT_EQ(longer.status, QueryStatus::Pending) << c.what;
      EXPECT_EQ(longer.inferred_from, std::nullopt) << c.what;
    }
  }
  // Here the IDs fit, but the shorter query is still pending; its lack of rows says nothing until
  // it has been checked.
  auto pending = state_with_queries({"PCI\\VEN_1", "PCI\\VEN_1&DEV_2"});
  EXPECT_FALSE(settle_inferred_query(pending, 1));
}

TEST(HardwareCatalogSettling, FailureKeepsOnlyCheckedRowsThatWereIncomplete) {
  const std::string failure(400, 'x');
  // The three queries fail from different states: the first still pending, the second checked with
  // more to come, the third checked and complete.
  auto state = state_with_queries({"PCI\\VEN_1", "PCI\\VEN_2", "PCI\\VEN_3"});
  ASSERT_TRUE(settle_completed_query(state, 1, SearchPage{.rows = {state_row("a", "1.0")}, .has_more = true}));
  ASSERT_TRUE(settle_completed_query(state, 2, SearchPage{.rows = {state_row("b", "1.0")}}));
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(settle_failed_query(state, i, failure));
    // The 400-character failure text is cut to 300 in each case, including the query that stays
    // checked.
    EXPECT_EQ(state.queries[i].error, failure.substr(0, 300)) << i;
  }
  EXPECT_EQ(state.queries[0].status, QueryStatus::Failed);
  // A failed attempt to fetch more does not cost the rows already found, so this query remains
  // checked and keeps its marker beside the new error. The complete one loses its rows and becomes
  // failed, because a repeat of a finished search replaces the old answer.
  EXPECT_EQ(state.queries[1].status, QueryStatus::Checked);
  EXPECT_EQ(update_ids(state.queries[1]), std::vector<std::string>{"a"});
  EXPECT_TRUE(state.queries[1].has_more);
  EXPECT_EQ(state.queries[2].status, QueryStatus::Failed);
  EXPECT_TRUE(state.queries[2].rows.empty());
  EXPECT_FALSE(state.queries[2].has_more);
  // Each query is counted once by its final status: the one still checked as completed, the other
  // two as failed, although all three now carry an error.
  EXPECT_EQ(state.completed_query_count, 1u);
  EXPECT_EQ(state.failed_query_count, 2u);
}

TEST(HardwareCatalogSettling, SharesTheStateRowBoundByTheLargestCommonCap) {
  // 17 queries of 1,000 rows each demand 17,000 of 16,384 rows: the common cap
  // is 963 (16,371 rows) and the 13 rows left go to the first 13 queries.
  std::vector<std::string> ids;
  for (int i = 0; i < 17; ++i) {
    ids.push_back("PCI\\VEN_" + std::to_string(i));
  }
  auto state = state_with_queries(ids);
  std::vector<SearchRow> full;
  for (int i = 0; i < 1000; ++i) {
    full.push_back(state_row("id" + std::to_string(10000 + i), std::nullopt));
  }
  // Filled in directly rather than by settling, which would have trimmed rows on the way and
  // hidden the single large reduction tested here.
  for (auto& query : state.queries) {
    query.status = QueryStatus::Checked;
    query.rows = full;
  }
  // Set back to pending so that the one call below is what brings the state over its bound.
  state.queries[16].status = QueryStatus::Pending;
  ASSERT_TRUE(settle_completed_query(state, 16, SearchPage{.rows = full}));
  for (std::size_t i = 0; i < 17; ++i) {
    // 17 times 963 is 16,371, and 16,384 less that leaves 13, so indices 0 to 12 get one row more.
    // Queries settled earlier are trimmed along with the new one.
    EXPECT_EQ(state.queries[i].rows.size(), i < 13 ? 964u : 963u) << i;
    EXPECT_TRUE(state.queries[i].has_more) << i;
    // Rows are taken from the end, so the best placed row of each query stays.
    EXPECT_EQ(state.queries[i].rows.front().update_id, "id10000") << i;
  }
  // Sixteen statuses were set by hand and one by the call, so a result of 17 shows that the count
  // is taken from the statuses and not merely raised by one.
  EXPECT_EQ(state.completed_query_count, 17u);
}

TEST(HardwareCatalogSettling, QueriesWithinTheCapKeepAllTheirRows) {
  std::vector<std::string> ids;
  for (int i = 0; i < 18; ++i) {
    ids.push_back("PCI\\VEN_" + std::to_string(i));
  }
  auto state = state_with_queries(ids);
  std::vector<SearchRow> full;
  for (int i = 0; i < 1000; ++i) {
    full.push_back(state_row("id" + std::to_string(10000 + i), std::nullopt));
  }
  // The last query is left pending and receives its 5 rows from the call that triggers the
  // sharing.
  for (std::size_t i = 0; i < 17; ++i) {
    state.queries[i].status = QueryStatus::Checked;
    state.queries[i].rows = full;
  }
  // 17 full queries and one of 5 rows: 17,005 rows; the cap is 963 and the
  // small query keeps its 5 rows untouched.
  ASSERT_TRUE(
      settle_completed_query(state, 17, SearchPage{.rows = std::vector<SearchRow>(full.begin(), full.begin() + 5)}));
  EXPECT_EQ(state.queries[17].rows.size(), 5u);
  // No row was taken from this query, so it must not claim that there are more.
  EXPECT_FALSE(state.queries[17].has_more);
  std::size_t total = 0;
  for (const auto& query : state.queries) {
    total += query.rows.size();
  }
  // 17 times 963 plus 5 is 16,376; the 8 rows still free are handed out one by one, which uses the
  // bound in full.
  EXPECT_EQ(total, 16'384u);
}

TEST(HardwareCatalogSettling, IndexOutsideTheStateSettlesNothing) {
  auto state = state_with_queries({"PCI\\VEN_1"});
  // Query 0 is settled as empty and complete first, so the state has a possible source for
  // inference and index 1 is refused for being outside the list.
  ASSERT_TRUE(settle_completed_query(state, 0, SearchPage{}));
  const auto before = state;
  // The state holds one query, so 1 is the first index past its end, where a check that is off by
  // one would fail.
  EXPECT_FALSE(settle_completed_query(state, 1, SearchPage{}));
  EXPECT_FALSE(settle_inferred_query(state, 1));
  EXPECT_FALSE(settle_failed_query(state, 1, "lost"));
  EXPECT_EQ(state, before);
}

TEST(InventoryBindingDigest, FollowsTheInventoryExactlyAsHeld) {
  // The devices are listed out of order by identifier, so a digest that sorted them first would
  // not match the plain JSON.
  const Inventory inventory{
      .machine = Machine{.manufacturer = "Contoso", .os = "Microsoft Windows 11 Pro", .build = 22631},
      .devices = {Device{.id = "PCI\\B", .name = "Second", .present = true},
                  Device{.id = "PCI\\A", .name = "First", .present = true}},
      .scanned_at = 1'700'000'000};
  const std::string digest = inventory_binding_digest(inventory).value_or("");
  // The digest covers the written inventory as a whole, so each field the writer puts out takes
  // part in it, the scan time included.
  EXPECT_EQ(digest, base::sha256_hex(json::write(inventory)));

  // Two inventories that bind the same catalog library records are still planned
  // apart: a new scan time or another device order is another inventory here.
  Inventory rescanned = inventory;
  rescanned.scanned_at += 1;
  Inventory reordered = inventory;
  std::swap(reordered.devices[0], reordered.devices[1]);
  // The fingerprint ignores scan time and device order while the digest changes with either. One
  // must not be used in place of the other, as a plan made for an earlier scan would then seem to
  // fit the new one.
  for (const Inventory& other : {rescanned, reordered}) {
    EXPECT_EQ(inventory_fingerprint(other).value_or(""), inventory_fingerprint(inventory).value_or(""));
    EXPECT_NE(inventory_binding_digest(other).value_or(""), digest);
  }

  // A stored binding is never made from the writer's stand-in for a text it cannot write.
  Inventory unwritable = inventory;
  // The byte FF never occurs in valid UTF-8. Digesting a replacement text instead would let two
  // different unwritable names end in the same binding, so an error is returned.
  unwritable.devices[0].name = "\xFF";
  auto refused = inventory_binding_digest(unwritable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kInventoryBindingText);
}

}  // namespace
}  // namespace quillet::model
