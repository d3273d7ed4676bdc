/*
 * Runs the hardware catalog search against a recording host, scripted catalog pages and a manual
 * clock, so pauses and retries show up as exact clock readings. The fixture puts a small device
 * inventory in the host; a test then scripts the answers, starts a full or quick search, and
 * checks the returned state next to what reached the host, the page log and the stored search
 * file. Host, pages and clock are shared between runs within one test, which lets a second run
 * show what was kept from the first. One plain test checks the outcome rule on its own, without
 * the fixture.
 */
#include "catalog_web/hardware_catalog_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "catalog_readers/catalog_query_slots.h"
#include "catalog_search_support.h"
#include "hardware_queries/device_builder.h"
#include "json/record.h"

namespace quillet::catalog_web {
namespace {

using namespace std::chrono_literals;
using hardware_queries::testing_support::make_device;
using model::QueryStatus;

constexpr std::uint64_t kStart = 1'750'000'000;
// The short ID is a prefix of the full one, which makes it the shallower query: it is asked first,
// and its answer decides whether the full ID needs a request.
constexpr std::string_view kGpu = "PCI\\VEN_10DE&DEV_2684";
constexpr std::string_view kGpuFull = "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1";
constexpr std::string_view kNic = "PCI\\VEN_8086&DEV_15F3";
// How long a scripted search may hold its round open for a prefetch to start.
constexpr std::chrono::seconds kRoundHoldLimit{30};

// The default size makes a row count as downloadable, so its detail is prefetched. Pass 0 bytes
// for a row the prefetch has to skip.
model::SearchRow row(std::string update_id, std::uint64_t bytes = 4'096) {
  return model::SearchRow{.update_id = std::move(update_id),
                          .title = "Driver",
                          .products = "Windows 11",
                          .classification = "Drivers",
                          .version = "31.0.15.5222",
                          .bytes = bytes,
                          .last_updated = "5/1/2025"};
}

// The query is echoed into the page because the search compares it with what it asked; a page that
// names another query ends the run with an error.
model::SearchPage answer(const std::string& query, std::vector<model::SearchRow> rows = {}) {
  return model::SearchPage{.query = query, .rows = std::move(rows), .page = 1};
}

class HardwareCatalogSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two devices give three queries: the short GPU ID and the NIC at depth 0, and the full GPU ID
    // at depth 1. The counts in the tests below rest on this.
    host.held_inventory =
        model::Inventory{.devices = {make_device("PCI\\GPU", "Display", {std::string(kGpuFull), std::string(kGpu)}),
                                     make_device("PCI\\NIC", "Net", {std::string(kNic)})},
                         .scanned_at = kStart - 60};
  }
  // The ID must be one of the state's queries, since the result of the find is dereferenced
  // unchecked. The reference points into the state, which must outlive it.
  const model::CatalogQuery& query(const model::HardwareCatalogState& state, std::string_view hardware_id) {
    return *std::ranges::find(state.queries, hardware_id, &model::CatalogQuery::hardware_id);
  }
  // Keys are sorted because requests of one round may overlap, so their order in the log is not
  // fixed.
  std::vector<std::string> searched(std::string_view what = "search") {
    std::vector<std::string> keys;
    for (const auto& call : pages.calls(what)) keys.push_back(call.key);
    std::ranges::sort(keys);
    return keys;
  }

  // Declaration order matters: the pages need the clock, and the search needs host, pages and
  // clock. Destruction runs in reverse, so the search goes before what it refers to.
  test::SharedManualClock clock{kStart};
  test::RecordingHost host;
  test::ScriptedPages pages{clock};
  HardwareCatalogSearch search{host, pages, {clock, clock, clock}};
};

TEST_F(HardwareCatalogSearchTest, SearchesByDepthStoresCompleteAnswersAndPrefetchesDetails) {
  // The search closes the prefetch queue when its last round ends, so the GPU's search of the same
  // round holds the round open until a worker has taken the queued detail; otherwise a busy machine
  // could end the round first and the test would see no prefetch at all.
  std::promise<void> detail_taken;
  // Setting a promise twice throws, so the flag keeps a second detail read from doing that.
  std::once_flag detail_taken_once;
  // A shared future can be copied into the search callback and waited on from more than one
  // thread, which a plain future does not allow.
  auto detail_seen = detail_taken.get_future().share();
  pages.on_detail = [&](const std::string& id) -> Result<model::CandidateMetadata> {
    std::call_once(detail_taken_once, [&] { detail_taken.set_value(); });
    return model::CandidateMetadata{.update_id = id, .version = "1.0.0.0"};
  };
  pages.on_search = [detail_seen](const std::string& id, int) -> Result<model::SearchPage> {
    if (id == kNic) return answer(id, {row("AAAA-1"), row("bbbb-2", 0)});
    // This waits in real time, not on the manual clock. The limit makes a prefetch that does not
    // start end in failed checks below instead of a hang.
    if (id == kGpu) detail_seen.wait_for(kRoundHoldLimit);
    return answer(id);
  };
  auto state = search.run_hardware_catalog_search(true);
  ASSERT_TRUE(state) << state.error().text;
  // The empty shorter GPU query settles the longer one without a request.
  EXPECT_EQ(searched(), (std::vector<std::string>{std::string(kGpu), std::string(kNic)}));
  EXPECT_EQ(query(*state, kGpuFull).inferred_from, std::string(kGpu));
  EXPECT_EQ(query(*state, kNic).rows.size(), 2u);
  EXPECT_FALSE(state->running);
  // The inferred query counts as completed too, so two requests give three checked queries and
  // three stored entries.
  EXPECT_EQ(state->completed_query_count, 3u);
  // Only the row of a downloadable size is prefetched, by its lower-case ID.
  EXPECT_EQ(searched("detail"), std::vector<std::string>{"aaaa-1"});
  const auto metadata = load_catalog_metadata(host.folder.path(), kStart);
  EXPECT_TRUE(metadata.contains("aaaa-1"));
  // Held for the resolution that follows, so its batches need not read the file again.
  ASSERT_TRUE(host.search_run);
  EXPECT_TRUE(host.search_run->contains("aaaa-1"));
  const auto stored = load_catalog_search(host.folder.path(), kStart);
  EXPECT_EQ(stored.entries.size(), 3u);
  ASSERT_EQ(host.activities.size(), 1u);
  EXPECT_EQ(host.activities[0].detail,
            "3 of 3 model queries checked; 0 failed. Search matches are not verified driver updates.");
  // The outcome is partial even though nothing failed, because a search match alone does not
  // verify an update.
  EXPECT_EQ(host.activities[0].outcome, "partial");

  // The next search answers every query from the stored searches, without a request.
  auto again = search.get_hardware_catalog_state();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, *state);
  // A new scan time makes this a different inventory, yet the request count stays at 2 because the
  // stored answers still serve it.
  host.held_inventory->scanned_at += 1;
  ASSERT_TRUE(search.run_hardware_catalog_search(true));
  EXPECT_EQ(pages.calls("search").size(), 2u);
  EXPECT_EQ(load_catalog_search(host.folder.path(), kStart).entries.at(std::string(kNic)).at, kStart);
}

TEST(HardwareCatalogSearchOutcome, FailedOnlyWhenNoQueryWasCheckedAndSomeFailed) {
  struct Case {
    std::uint64_t completed;
    std::uint64_t failed;
    std::string_view outcome;
  };
  // One checked query is enough for partial, as in 1 checked and 35 failed. With 0 and 0 nothing
  // failed, so that is partial as well.
  for (const auto& [completed, failed, outcome] : {Case{0, 36, "failed"}, Case{0, 1, "failed"}, Case{1, 35, "partial"},
                                                   Case{36, 0, "partial"}, Case{0, 0, "partial"}}) {
    const model::HardwareCatalogState state{
        .query_count = completed + failed, .completed_query_count = completed, .failed_query_count = failed};
    EXPECT_EQ(search_outcome(state), outcome) << completed << " checked, " << failed << " failed";
  }
}

TEST_F(HardwareCatalogSearchTest, RetriesABusyCatalogAfterFixedPausesThenOnceMoreSlowly) {
  host.timing = "";
  pages.on_search = [](const std::string& id, int) -> Result<model::SearchPage> {
    if (id == kNic) return fail(catalog_readers::kBusyText);
    // The ID carries the query's length, so the GPU queries return different updates, c-21 and
    // c-44, and the prefetch reads two details. Having a row also keeps the short query from
    // settling the long one, so depth 1 sends a request.
    return answer(id, {row("c-" + std::to_string(id.size()))});
  };
  auto state = search.run_hardware_catalog_search(true);
  ASSERT_TRUE(state) << state.error().text;
  std::vector<std::chrono::nanoseconds> nic_times;
  for (const auto& call : pages.calls()) {
    if (call.key == kNic) nic_times.push_back(call.at);
  }
  // The first request is at 0 s, the retries follow pauses of 15 s and 45 s, at 15 s and 60 s, and
  // the last attempt comes 15 s later at 75 s. Only that last one takes the slow path.
  EXPECT_EQ(nic_times, (std::vector<std::chrono::nanoseconds>{0s, 15s, 60s, 75s}));
  EXPECT_EQ(pages.calls("slow").size(), 1u);
  EXPECT_TRUE(catalog_readers::is_busy(query(*state, kNic)));
  EXPECT_EQ(host.activities.at(0).detail,
            "2 of 3 model queries checked; 1 failed. Microsoft Update Catalog was still busy for 1 of them after every "
            "retry; their devices were not checked. Search matches are not verified driver updates.");
  EXPECT_EQ(host.activities.at(0).outcome, "partial");
  // The times come from the manual clock. The retry lines show 0 ms because their pauses are not
  // counted, while the last attempt's 15000 ms includes its own pause.
  EXPECT_EQ(host.timing_lines, (std::vector<std::string>{
                                   "Catalog search depth 0: planned=2 searched=2 inferred=0 deferred=0 failed=1 ms=0",
                                   "Catalog search depth 1: planned=1 searched=1 inferred=0 deferred=0 failed=0 ms=0",
                                   "Catalog search retry after 15 s: busy=1 searched=1 failed=1 ms=0",
                                   "Catalog search retry after 45 s: busy=1 searched=1 failed=1 ms=0",
                                   "Catalog search last attempt after 15 s: busy=1 stillBusy=1 ms=15000",
                                   "Catalog detail prefetch: read=2",
                               }));
}

TEST_F(HardwareCatalogSearchTest, ABusyAnswerThatClearsIsRecordedAndTheQuickSearchNeverRetries) {
  pages.on_search = [](const std::string& id, int call) -> Result<model::SearchPage> {
    if (id == kNic && call == 1) return fail(catalog_readers::kBusyText);
    return answer(id);
  };
  auto quick = search.run_hardware_catalog_search(false);
  ASSERT_TRUE(quick);
  EXPECT_EQ(query(*quick, kNic).status, QueryStatus::Failed);
  // The clock has not moved, so the quick search reported the busy query as failed without pausing
  // for a retry.
  EXPECT_EQ(clock.now(), 0ns);
  auto full = search.run_hardware_catalog_search(true);
  ASSERT_TRUE(full);
  // The earlier failure was not reused as an answer: the full search asked for the NIC again and
  // recorded the result.
  EXPECT_EQ(query(*full, kNic).status, QueryStatus::Checked);
  EXPECT_EQ(full->failed_query_count, 0u);
}

TEST_F(HardwareCatalogSearchTest, AThrottledAnswerStopsEveryLaterRequest) {
  pages.on_search = [](const std::string&, int) -> Result<model::SearchPage> {
    // The error kind marks this as throttling; the busy answers in the tests above carry only a
    // text.
    return fail(ErrorKind::throttled, catalog_readers::kThrottledText);
  };
  auto state = search.run_hardware_catalog_search(true);
  ASSERT_TRUE(state);
  // The two shallow queries may both be asked before either answer arrives; the
  // deeper round, the retries and the last attempt never are.
  EXPECT_LE(pages.calls("search").size(), 2u);
  EXPECT_TRUE(pages.calls("slow").empty());
  EXPECT_EQ(clock.now(), 0ns);
  EXPECT_NE(host.activities.at(0).detail.find(std::string(" ") + std::string(catalog_readers::kThrottledText)),
            std::string::npos);
}

TEST_F(HardwareCatalogSearchTest, CancellingMidRoundKeepsUnansweredQueriesPendingAndEndsCleanly) {
  pages.on_search = [&](const std::string&, int) -> Result<model::SearchPage> {
    // Cancelling from inside the answer puts the cancellation in the middle of a round, after a
    // request has gone out.
    host.cancelled = true;
    return fail("Hardware catalog search cancelled");
  };
  auto state = search.run_hardware_catalog_search(true);
  ASSERT_TRUE(state) << state.error().text;
  EXPECT_TRUE(state->cancelled);
  EXPECT_FALSE(state->running);
  // A request that fails because of the cancellation counts as neither completed nor failed, so
  // its query stays pending. The run still returns a state and records one activity, but with
  // nothing answered there is no search file and no run metadata.
  EXPECT_EQ(state->completed_query_count + state->failed_query_count, 0u);
  EXPECT_EQ(clock.now(), 0ns);
  EXPECT_EQ(host.activities.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(host.folder.path() / "catalog-search.json"));
  EXPECT_FALSE(host.search_run);
}

TEST_F(HardwareCatalogSearchTest, AnAnswerForAnotherQueryEndsTheSearchButKeepsWhatWasProven) {
  pages.on_search = [](const std::string& id, int) -> Result<model::SearchPage> {
    // The GPU request gets a page bound to the NIC's query, so its empty row list must not be
    // taken as proof that the GPU has no match.
    if (id == kGpu) return answer(std::string(kNic));
    return answer(id, {row("nic-1")});
  };
  auto state = search.run_hardware_catalog_search(true);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text, catalog_readers::kQueryBindingText);
  EXPECT_TRUE(host.activities.empty());
  // The run returned an error, but the state it had published can still be read and is no longer
  // marked as running.
  auto published = search.get_hardware_catalog_state();
  ASSERT_TRUE(published && *published);
  EXPECT_FALSE((*published)->running);
  EXPECT_EQ(query(**published, kGpu).status, QueryStatus::Pending);
  const auto stored = load_catalog_search(host.folder.path(), kStart);
  // The mismatched answer is not stored, as a stored one would answer later searches for the GPU.
  EXPECT_FALSE(stored.entries.contains(std::string(kGpu)));
}

TEST_F(HardwareCatalogSearchTest, TheQuickSearchTakesTheFirst32OfTheFirstClassWithQueries) {
  host.held_inventory->devices.clear();
  // Fifty devices of one class exceed the quick limit. Their IDs run from DEV_1000 to DEV_1031 in
  // hex, so each is a separate query.
  for (int i = 0; i < 50; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "PCI\\VEN_8086&DEV_%04X", 0x1000 + i);
    host.held_inventory->devices.push_back(make_device("PCI\\D" + std::to_string(i), "Net", {id}));
  }
  auto state = search.run_hardware_catalog_search(false);
  ASSERT_TRUE(state);
  EXPECT_EQ(pages.calls("search").size(), kQuickSearchQueries);
  // The order of the queries decides which are taken: the first ones up to the limit are checked,
  // and the rest stay pending instead of failed.
  for (std::size_t i = 0; i < state->queries.size(); ++i) {
    EXPECT_EQ(state->queries[i].status, i < kQuickSearchQueries ? QueryStatus::Checked : QueryStatus::Pending) << i;
  }
}

TEST_F(HardwareCatalogSearchTest, WithoutAnInventoryThereIsNothingToSearch) {
  host.held_inventory.reset();
  auto state = search.get_hardware_catalog_state();
  ASSERT_TRUE(state);
  // Reading the state without an inventory succeeds with an empty value, whereas starting a search
  // without one is an error.
  EXPECT_FALSE(state->has_value());
  EXPECT_EQ(search.run_hardware_catalog_search(true).error().text, kNoInventoryText);
}

}  // namespace
}  // namespace quillet::catalog_web
