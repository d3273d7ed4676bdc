/*
 * Exercises catalog searches and detail reads through the real transport against a local HTTPS
 * server with scripted answers. A test scripts a path, calls a search or fetch function, then
 * checks the returned record, the server's request log and the manual clock, whose reading is the
 * sum of pacing and retry pauses. The transport's pacer, the throttled flag and the request log
 * last for a whole test, so a second search starts with what the first left behind. Plain tests
 * cover the search URL, the update ID check and the dialog form.
 */
#include "catalog_web/hardware_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "support/catalog_pages.h"
#include "support/catalog_site.h"
#include "support/https_test_server.h"

namespace quillet::catalog_web {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

constexpr std::string_view kQuery = "PCI\\VEN_8086&DEV_15F3";

// The page number a search request asks for: the pair p holds the last page read.
std::uint32_t asked_page(const test::LoggedRequest& request) {
  const auto p = request.query.find("p");
  // Without p the request is for page 1; p=1 asks for page 2, and p=39 for page 40.
  return p == request.query.end() ? 1 : static_cast<std::uint32_t>(std::stoul(p->second)) + 1;
}

// Keeps the order of the log, so a restarted search shows as a second run from 1, as in 1, 2, 1,
// 2.
std::vector<std::uint32_t> asked_pages(const std::vector<test::LoggedRequest>& requests) {
  std::vector<std::uint32_t> pages;
  for (const test::LoggedRequest& request : requests) pages.push_back(asked_page(request));
  return pages;
}

// The page given here is the one the answer claims to be, which need not be the one asked for;
// some tests make them differ on purpose. A full page has 25 rows, so a total of 100 makes four
// pages.
ScriptedResponse results(std::uint32_t total, std::uint32_t page, bool truncated = false) {
  return test::html_answer(
      test::catalog_results_page(kQuery, test::catalog_page_rows(total, page), total, page, truncated));
}

class HardwareCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A lookup thread of an earlier case may still be finishing, and the manual
    // clock would count the waits for it.
    while (downloads::catalog_resolution_in_flight().load()) std::this_thread::sleep_for(1ms);
  }
  // The deadline is counted from the current clock reading, so a later search in the same test
  // gets its full time. Both flags are the fixture's own, which is how throttling in one search
  // reaches the next.
  SearchRequest search(std::chrono::nanoseconds within = 120s) {
    return SearchRequest{
        .query = std::string(kQuery), .deadline = clock.now() + within, .cancelled = cancelled, .throttled = throttled};
  }
  // Answers each search request with the page it asks for, `answer` deciding.
  void serve(std::function<ScriptedResponse(std::uint32_t page, int request_number)> answer) {
    server.script("/Search.aspx",
                  [answer, count = std::make_shared<std::atomic<int>>(0)](const test::LoggedRequest& request) {
                    return answer(asked_page(request), ++*count);
                  });
  }
  // Returns a copy taken under the lock, so a state read before a search can be compared with the
  // one after it.
  PacerState search_pacer() { return **transport.search_pacer().lock(); }

  // The order is needed: the local site is built on the server, and the transport on the site and
  // the clock. The transport is destroyed first.
  test::HttpsTestServer server;
  base::ManualClock clock;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> throttled{false};
  test::LocalCatalogSite local{server};
  CatalogTransport transport{local.site(), clock, clock};
};

TEST(SearchUrl, CarriesTheFoldedIdThenTheSortPairs) {
  // A lower-case ID is folded to upper case. Its backslash becomes %5C and its ampersand %26; a
  // bare ampersand would end the q value after the vendor part.
  EXPECT_EQ(search_url(kCatalogHost, "pci\\ven_8086&dev_15f3"),
            "https://www.catalog.update.microsoft.com/Search.aspx?q=PCI%5CVEN_8086%26DEV_15F3"
            "&scol=DriverVerVersion&sdir=desc");
  // Refused are an empty ID, one with a space inside, and two whose prefix is not accepted.
  for (const std::string_view refused : {"", "PCI\\VEN_8086 &DEV_1234", "ROOT\\LEGACY_BEEP", "XYZ\\ABC"}) {
    const auto url = search_url(kCatalogHost, refused);
    ASSERT_FALSE(url.has_value()) << refused;
    EXPECT_EQ(url.error().text, kUnsearchableIdText) << refused;
  }
}

TEST(UpdateUuid, OnlyTheCanonicalFormPasses) {
  EXPECT_TRUE(check_update_uuid("0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a19"));
  // The first four hold all 32 hex digits in another spelling: upper case, no hyphens, braces, a
  // URN prefix. They get the non-canonical text. The last four are no UUID at all: a digit short,
  // a letter g, a misplaced hyphen, an empty text.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"0F4B6A3C-2D1E-4C8B-9A7F-5E6D4C3B2A19", kNonCanonicalUuidText},
      {"0f4b6a3c2d1e4c8b9a7f5e6d4c3b2a19", kNonCanonicalUuidText},
      {"{0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a19}", kNonCanonicalUuidText},
      {"urn:uuid:0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a19", kNonCanonicalUuidText},
      {"0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a1", kInvalidUuidText},
      {"0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a1g", kInvalidUuidText},
      {"0f4b6a3c2-d1e-4c8b-9a7f-5e6d4c3b2a19", kInvalidUuidText},
      {"", kInvalidUuidText},
  };
  for (const auto& [text, refusal] : refused) {
    const auto checked = check_update_uuid(text);
    ASSERT_FALSE(checked.has_value()) << text;
    EXPECT_EQ(checked.error().text, refusal) << text;
  }
}

TEST(DownloadDialogForm, IsTheCompactArrayOfOneRequest) {
  // The two raw strings join without a gap, so the expected form has no whitespace. The ID appears
  // twice, as uidInfo and as updateID.
  EXPECT_EQ(download_dialog_form("0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a19"),
            R"([{"languages":"","size":0,"uidInfo":"0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a19",)"
            R"("updateID":"0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a19"}])");
}

TEST_F(HardwareCatalogTest, FortyPagesAreGatheredInOrderAtThePacersFloor) {
  serve([](std::uint32_t page, int) { return results(1'000, page, true); });
  const auto found = search_catalog(transport, search());
  ASSERT_TRUE(found.has_value()) << found.error().text;

  // The expected record takes its other fields from page 1 and its rows from 40 pages of 25. With
  // all 1,000 rows gathered has_more is false, while the truncated mark stays.
  model::SearchPage expected = test::catalog_results_record(kQuery, 1'000, 1, true);
  expected.rows = {};
  for (std::uint32_t page = 1; page <= 40; ++page) {
    for (model::SearchRow& row : test::catalog_page_rows(1'000, page)) expected.rows.push_back(std::move(row));
  }
  expected.has_more = false;
  EXPECT_EQ(*found, expected);
  std::vector<std::uint32_t> pages(40);
  std::iota(pages.begin(), pages.end(), 1u);
  EXPECT_EQ(asked_pages(server.requests()), pages);
  // Twenty requests at once, then one every 100 milliseconds.
  EXPECT_EQ(clock.now(), 2s);
}

TEST_F(HardwareCatalogTest, ABusyPageIsAskedAgainAfterGrowingPausesAndSlowsSearchesDown) {
  serve([](std::uint32_t page, int number) {
    // The number counts requests, not pages, so page 1 is busy three times and then answers.
    return number <= 3 ? test::html_answer(test::catalog_busy_page(kQuery)) : results(10, page);
  });
  const auto found = search_catalog(transport, search());
  ASSERT_TRUE(found.has_value()) << found.error().text;
  EXPECT_EQ(*found, test::catalog_results_record(kQuery, 10, 1));
  // The pauses are 0.5, 1 and 2 seconds, 3.5 in all. The slowed pacer adds nothing, because each
  // pause is longer than its 200 milliseconds.
  EXPECT_EQ(clock.now(), 3500ms);
  const std::vector<test::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Each retry opens a new connection.
  EXPECT_NE(requests[0].remote_port, requests[1].remote_port);
  EXPECT_NE(requests[2].remote_port, requests[3].remote_port);
  // Slowed to 200 milliseconds without burst, then relaxed by a tenth after the search.
  EXPECT_EQ(search_pacer().interval, 180ms);
  EXPECT_EQ(search_pacer().burst, 1u);

  // Six more searches each take off a tenth: 180 ms falls to 162, 145.8, 131.2, 118.1 and 106.3,
  // and the sixth would give 95.7, so it stops at the normal interval. The burst is restored with
  // it.
  for (int search_number = 2; search_number <= 7; ++search_number) ASSERT_TRUE(search_catalog(transport, search()));
  EXPECT_EQ(search_pacer().interval, kSearchPacerInterval);
  EXPECT_EQ(search_pacer().burst, kSearchPacerBurst);
}

TEST_F(HardwareCatalogTest, ABusyPageIsAskedAtMostSixTimesAndNeverPastTheDeadline) {
  serve([](std::uint32_t, int) { return test::html_answer(test::catalog_busy_page(kQuery)); });
  const auto gave_up = search_catalog(transport, search());
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_EQ(gave_up.error().text, catalog_readers::kCatalogBusyText);
  EXPECT_EQ(server.requests().size(), 6u);
  // Six requests have five pauses between them: 0.5 + 1 + 2 + 4 + 8 = 15.5 seconds.
  EXPECT_EQ(clock.now(), 15'500ms);

  const auto started = clock.now();
  const auto short_of_time = search_catalog(transport, search(5s));
  ASSERT_FALSE(short_of_time.has_value());
  // A search that stops for lack of time gives the same busy text as one that used up its six
  // requests.
  EXPECT_EQ(short_of_time.error().text, catalog_readers::kCatalogBusyText);
  EXPECT_EQ(server.requests().size(), 6u + 4u);
  // The slowed pacer holds the first request back 200 milliseconds, then 0.5, 1
  // and 2 seconds are waited; the fourth pause would end after the deadline.
  EXPECT_EQ(clock.now() - started, 200ms + 3500ms);
}

TEST_F(HardwareCatalogTest, ThrottlingEndsTheSearchAndEveryLaterOneSharingItsFlag) {
  serve([](std::uint32_t page, int) {
    // Of eight pages, the first two answer and the third is throttled. The 50 rows already read
    // come back as a success marked interrupted, not as an error.
    return page == 3 ? test::html_answer(test::catalog_throttled_page(kQuery)) : results(200, page);
  });
  const auto found = search_catalog(transport, search());
  ASSERT_TRUE(found.has_value()) << found.error().text;
  EXPECT_EQ(found->rows.size(), 50u);
  EXPECT_TRUE(found->interrupted);
  EXPECT_TRUE(found->has_more);
  EXPECT_TRUE(throttled.load());
  const PacerState after_throttling = search_pacer();

  // The throttled flag is still set, so this search fails before sending anything: the log stays
  // at three requests and the pacer interval does not change.
  const auto next = search_catalog(transport, search());
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().text, catalog_readers::kCatalogThrottledText);
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(search_pacer().interval, after_throttling.interval);
}

TEST_F(HardwareCatalogTest, ARepeatedRowRestartsTheSearchTwiceAtMost) {
  serve([](std::uint32_t page, int) {
    std::vector<model::SearchRow> rows = test::catalog_page_rows(100, page);
    // Page 2 repeats a row on every pass, so restarting cannot help. After the first pass and two
    // restarts the search settles for page 1 and reports that more rows exist.
    if (page == 2) rows[7] = test::catalog_search_row(3);
    return test::html_answer(test::catalog_results_page(kQuery, rows, 100, page));
  });
  const auto found = search_catalog(transport, search());
  ASSERT_TRUE(found.has_value()) << found.error().text;
  EXPECT_EQ(asked_pages(server.requests()), (std::vector<std::uint32_t>{1, 2, 1, 2, 1, 2}));
  EXPECT_EQ(found->rows, test::catalog_page_rows(100, 1));
  EXPECT_FALSE(found->interrupted);
  EXPECT_TRUE(found->has_more);
}

TEST_F(HardwareCatalogTest, AChangedTotalRestartsAndAWrongPageNumberEndsPaging) {
  serve([](std::uint32_t page, int number) {
    // Only the second request reports 120 rows. The restart then sees 100 throughout and reads its
    // four pages, which gives the log 1, 2, 1, 2, 3, 4.
    if (page == 2 && number == 2) return results(120, 2);
    return results(100, page);
  });
  const auto restarted = search_catalog(transport, search());
  ASSERT_TRUE(restarted.has_value()) << restarted.error().text;
  EXPECT_EQ(asked_pages(server.requests()), (std::vector<std::uint32_t>{1, 2, 1, 2, 3, 4}));
  EXPECT_EQ(restarted->rows.size(), 100u);

  // The answer for page 2 now calls itself page 3. Its rows are dropped and paging ends with page
  // 1 kept; has_more is set, but the search does not count as interrupted.
  serve([](std::uint32_t page, int) { return results(100, page == 2 ? 3 : page); });
  const auto ended = search_catalog(transport, search());
  ASSERT_TRUE(ended.has_value()) << ended.error().text;
  EXPECT_EQ(ended->rows, test::catalog_page_rows(100, 1));
  EXPECT_TRUE(ended->has_more);
  EXPECT_FALSE(ended->interrupted);
}

TEST_F(HardwareCatalogTest, RowsWithoutVersionAfterVersionedOnesEndPagingWithTheRestOmitted) {
  // Page 1 has a version in each row. Page 2 has ten versioned rows and then 15 without, so the
  // change falls inside a page; versions missing elsewhere are filled in so that it is the only
  // one.
  const auto page_rows = [](std::uint32_t page) {
    std::vector<model::SearchRow> rows = test::catalog_page_rows(300, page);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (page == 2 && i >= 10) {
        rows[i].version.reset();
      } else if (!rows[i].version) {
        rows[i].version = "1.0.0." + std::to_string(i);
      }
    }
    return rows;
  };
  serve([&](std::uint32_t page, int) {
    return test::html_answer(test::catalog_results_page(kQuery, page_rows(page), 300, page, false));
  });
  const auto found = search_catalog(transport, search());
  ASSERT_TRUE(found.has_value()) << found.error().text;
  EXPECT_EQ(found->rows.size(), 50u);
  // The page where the versions stop is still kept whole, so 50 rows are returned and the other
  // 300 - 50 = 250 count as omitted. They are not reported as has_more, and no third page is
  // requested.
  EXPECT_EQ(found->omitted, 250u);
  EXPECT_FALSE(found->has_more);
  EXPECT_FALSE(found->truncated);
  EXPECT_EQ(server.requests().size(), 2u);
}

// A wrong number on a later page only ends paging, but on the first answer there are no rows to
// fall back on, so the search fails.
TEST_F(HardwareCatalogTest, TheFirstPageMustBeTheFirst) {
  serve([](std::uint32_t, int) { return results(100, 2); });
  const auto found = search_catalog(transport, search());
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text, kNotFirstPageText);
}

TEST_F(HardwareCatalogTest, TheCarefulSearchPacesEveryPageAndNeverRetries) {
  serve([](std::uint32_t page, int) { return results(60, page); });
  const auto found = search_catalog_paced(transport, search());
  ASSERT_TRUE(found.has_value()) << found.error().text;
  EXPECT_EQ(found->rows.size(), 60u);
  // One page a second on the slow pacer.
  EXPECT_EQ(clock.now(), 2s);

  serve([](std::uint32_t, int) { return test::html_answer(test::catalog_busy_page(kQuery)); });
  const std::size_t before = server.requests().size();
  const auto busy = search_catalog_paced(transport, search());
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().text, catalog_readers::kCatalogBusyText);
  // A single request shows that the busy page was not asked again. The unchanged burst shows that
  // a busy answer here does not slow the ordinary search pacer.
  EXPECT_EQ(server.requests().size(), before + 1);
  EXPECT_EQ(search_pacer().burst, kSearchPacerBurst);
}

TEST_F(HardwareCatalogTest, DetailThenDialogGiveTheirRecords) {
  const std::string id = test::catalog_update_id(7);
  const model::CandidateMetadata detail = test::catalog_driver_detail(id);
  const model::DownloadMetadata files = test::catalog_download_files(id, 2);
  server.script("/ScopedViewInline.aspx", test::html_answer(test::catalog_detail_page(detail)));
  server.script("/DownloadDialog.aspx", test::html_answer(test::catalog_download_dialog(files)));

  const auto both = fetch_candidate_and_download(transport, id, clock.now() + 60s, cancelled);
  ASSERT_TRUE(both.has_value()) << both.error().text;
  EXPECT_EQ(both->first, detail);
  EXPECT_EQ(both->second, files);
  const std::vector<test::LoggedRequest> requests = server.requests();
  // The detail page is requested first and the dialog second, and the dialog's JSON form is
  // URL-encoded into the updateIDs field of the request body.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query.find("updateid")->second, id);
  EXPECT_EQ(requests[1].body, "updateIDs=" + form_urlencode(*download_dialog_form(id)));
}

TEST_F(HardwareCatalogTest, AFailedDetailPageAsksForNoDialog) {
  const std::string id = test::catalog_update_id(7);
  server.script("/ScopedViewInline.aspx", ScriptedResponse{.status = 404});
  const auto both = fetch_candidate_and_download(transport, id, clock.now() + 60s, cancelled);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().text, "Microsoft Catalog returned HTTP 404");
  // The single logged request is the detail page, so its failure ended the fetch before the
  // dialog.
  EXPECT_EQ(server.requests().size(), 1u);

  // The ID is checked before any request, so the count stays at 1. This needs an ID with at least
  // one letter, since digits have no upper-case form.
  const auto upper = fetch_candidate_and_download(transport, base::ascii_upper(id), clock.now() + 60s, cancelled);
  ASSERT_FALSE(upper.has_value());
  EXPECT_EQ(upper.error().text, kNonCanonicalUuidText);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace quillet::catalog_web
