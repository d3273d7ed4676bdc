/*
 * Checks how parse_catalog_search_page turns the HTML of a driver catalog's search results into a
 * record, and which sentence it returns when it refuses a page. The tests render a page from known
 * rows with the test::catalog_* helpers, change a piece of the HTML or of the rows, and compare
 * what the parser returns with a record or an error text. Page and expected record are built from
 * the same query, total and page number, so a mismatch points at the change or at the parser.
 * Accepted and refused inputs share tables because outcome folds both into one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ascii.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "support/catalog_pages.h"

namespace quillet::catalog_readers {
namespace {

// The ampersand matters: the pages carry it as an HTML entity while the parser is handed the raw
// query, so matching the two also exercises entity decoding.
const std::string kQuery = "PCI\\VEN_8086&DEV_15F3";

// The page with the first occurrence of `from` replaced; a piece that is not
// there leaves a page no parser accepts, so a stale edit cannot pass unseen.
std::string edit_search_page(std::string page, std::string_view from, std::string_view to) {
  const std::size_t at = page.find(from);
  if (at == std::string::npos) return "edit not found: " + std::string(from);
  // The page was taken by value, so the edit touches a copy and one base page can serve many
  // cases. Edits that need two changes nest the calls.
  return page.replace(at, from.size(), to);
}

// Success becomes the word "read", which none of the expected refusal sentences equals, so a table
// can list a harmless change beside the refused ones.
std::string outcome(const Result<model::SearchPage>& page) { return page ? std::string("read") : page.error().text; }

TEST(CatalogSearchPage, ReadsResultPagesIntoTheirRecords) {
  struct Case {
    std::uint32_t total;
    std::uint32_t page;
    bool truncated;
  };
  // A page holds up to 25 rows: 26 results fill page 1 and leave one row for page 2, 25 results
  // fit on one page, and page 40 is the last of 1'000. At 1'000 results the truncation marker may
  // be there or not; the record carries whichever the page shows.
  for (const Case& c : std::vector<Case>{
           {26, 1, false}, {26, 2, false}, {25, 1, false}, {1'000, 40, true}, {1'000, 3, true}, {1'000, 3, false}}) {
    const std::string html =
        test::catalog_results_page(kQuery, test::catalog_page_rows(c.total, c.page), c.total, c.page, c.truncated);
    const Result<model::SearchPage> page = parse_catalog_search_page(html, kQuery);
    ASSERT_TRUE(page) << page.error().text;
    // Comparing whole records means that a field added to the record is covered here as soon as
    // the helper fills it.
    EXPECT_EQ(*page, test::catalog_results_record(kQuery, c.total, c.page, c.truncated)) << c.total << "/" << c.page;
  }
  // Row numbers start at 0, so page 1 of 26 shows rows 0 to 24 and page 2 shows row 25 alone. The
  // few literal checks from here on do not go through catalog_results_record, so an error shared
  // by that helper and the parser would still show.
  const auto last =
      parse_catalog_search_page(test::catalog_results_page(kQuery, test::catalog_page_rows(26, 2), 26, 2), kQuery);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->has_more);
  ASSERT_EQ(last->rows.size(), 1U);
  EXPECT_EQ(last->rows[0].update_id, test::catalog_update_id(25));
  const auto first =
      parse_catalog_search_page(test::catalog_results_page(kQuery, test::catalog_page_rows(26, 1), 26, 1), kQuery);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->has_more);
  // A result without a driver version reads as nullopt, not as an empty string and not as a
  // refusal.
  EXPECT_EQ(first->rows[4].version, std::nullopt);
  EXPECT_EQ(first->rows[0].title, "Contoso Ltd. - Net - 2.4.100.0 \u00AE");
}

// The live site starts its pages with a byte-order mark, closes its stylesheet
// link and writes a bare ampersand in product names.
TEST(CatalogSearchPage, ReadsTheLiveSitesLooseMarkup) {
  // The mark must be the first three bytes, so it is put in front of the finished page; the two
  // edits below work by searching and do not depend on its position.
  std::string html = "\xEF\xBB\xBF" + test::catalog_results_page(kQuery, test::catalog_page_rows(26, 1), 26, 1);
  html = edit_search_page(html, "type=\"text/css\" />", "type=\"text/css\"></link>");
  html = edit_search_page(html, "later, Servicing Drivers", "later, Upgrade & Servicing Drivers");
  const Result<model::SearchPage> page = parse_catalog_search_page(html, kQuery);
  ASSERT_TRUE(page) << page.error().text;
  model::SearchPage expected = test::catalog_results_record(kQuery, 26, 1, false);
  // The edit hit the first occurrence, which belongs to row 0, so only that row's products change.
  // The bare ampersand has to come out as itself.
  expected.rows[0].products = "Windows 11 Client, version 22H2 and later, Upgrade & Servicing Drivers";
  EXPECT_EQ(*page, expected);
}

TEST(CatalogSearchPage, AnswersEmptyBusyAndThrottledPages) {
  const Result<model::SearchPage> empty = parse_catalog_search_page(test::catalog_empty_results_page(kQuery), kQuery);
  ASSERT_TRUE(empty) << empty.error().text;
  // Apart from query and page, the record keeps its defaults: a search without results is a
  // successful reading with no rows, not an error.
  model::SearchPage expected;
  expected.query = kQuery;
  expected.page = 1;
  EXPECT_EQ(*empty, expected);
  // Busy and throttled pages must come back as errors; read as empty pages they would look like a
  // search that found nothing.
  EXPECT_EQ(outcome(parse_catalog_search_page(test::catalog_busy_page(kQuery), kQuery)), kCatalogBusyText);
  EXPECT_EQ(outcome(parse_catalog_search_page(test::catalog_throttled_page(kQuery), kQuery)), kCatalogThrottledText);
}

TEST(CatalogSearchPage, RefusesEachChangedPageWithItsSentence) {
  const std::string page = test::catalog_results_page(kQuery, test::catalog_page_rows(26, 1), 26, 1);
  // Element ids tie cells to rows: the row is the update ID plus _R0, its cells the update ID plus
  // _C2_R0, _C3_R0 and so on. The suffix is reused as written, which is why a row renamed to _R00
  // is refused for lacking _C5_R00.
  const std::string id0 = test::catalog_update_id(0);
  const std::string id1 = test::catalog_update_id(1);
  const std::string empty = test::catalog_empty_results_page(kQuery);
  // The opening of the results table serves as an anchor for putting markup in front of it. An
  // element with the right id but outside its row gives a "binding differs" sentence, while one
  // that is nowhere gives "field is missing".
  const std::string table = "<table id=\"ctl00_catalogBody_updateMatches\"";
  // The expected text is the complete sentence, so a page refused for another reason than the
  // intended one fails the case.
  struct Case {
    std::string page;
    std::string expected;
  };
  // The pagination cases each break one relation. 26 results need two pages, so "page 1 of 1" is
  // refused; page 1 must run from 1 to 25, so 2 - 26 and 1 - 24 are refused. 1001 results on 41
  // pages add up, yet exceed the cap of 1'000. A trailing space is harmless, but missing spaces
  // around the dash are not, and a digit outside ASCII is no number.
  const std::vector<Case> cases = {
      {edit_search_page(page, "&quot;PCI\\VEN_8086&amp;DEV_15F3&quot;", "PCI\\VEN_8086&amp;DEV_15F3"),
       "Catalog search query binding differs"},
      {edit_search_page(page, "value=\"PCI\\VEN_8086&amp;DEV_15F3\"", "value=\"pci\\ven_8086&amp;dev_15f3\""),
       "Catalog search input binding differs"},
      {edit_search_page(page, "maxlength=\"100\" id=\"ctl00_searchTextBox\"", "maxlength=\"100\" id=\"searchTextBox\""),
       "Required catalog HTML field is missing: ctl00_searchTextBox"},
      {edit_search_page(page, table, "<div id=\"ctl00_catalogBody_searchThrottled\">Slow down</div>" + table),
       "Ambiguous catalog throttling state"},
      {edit_search_page(empty, "</div>", "</div><div id=\"ctl00_catalogBody_searchThrottled\">Slow down</div>"),
       "Ambiguous catalog throttling state"},
      {edit_search_page(empty, "any results for", "any results for this query"),
       "Ambiguous catalog empty search state"},
      {edit_search_page(empty, "</div>",
                        "</div><table id=\"ctl00_catalogBody_updateMatches\"><tr><td></td></tr></table>"),
       "Ambiguous catalog empty search state"},
      {edit_search_page(page, "1 - 25 of 26 (page 1 of 2)", "1 - 25 of 26 (page 1 of 1)"),
       "Invalid catalog pagination bounds"},
      {edit_search_page(page, "1 - 25 of 26 (page 1 of 2)", "1 - 25 of 1001 (page 1 of 41)"),
       "Invalid catalog pagination bounds"},
      {edit_search_page(page, "1 - 25 of 26 (page 1 of 2)", "2 - 26 of 26 (page 1 of 2)"),
       "Invalid catalog pagination bounds"},
      {edit_search_page(page, "1 - 25 of 26 (page 1 of 2)", "1 - 24 of 26 (page 1 of 2)"),
       "Invalid catalog pagination bounds"},
      {edit_search_page(page, "1 - 25 of 26 (page 1 of 2)", "1-25 of 26 (page 1 of 2)"),
       "Unsupported catalog pagination layout"},
      {edit_search_page(page, "1 - 25 of 26 (page 1 of 2)", "1 - 25 of 26 (page 1 of 2) "), "read"},
      {edit_search_page(page, "1 - 25 of 26 (page 1 of 2)", "1 - 25 of 26 (page \u0661 of 2)"),
       "Invalid catalog numeric field"},
      {edit_search_page(page, "data-commandname=\"next\"", "data-commandname=\"prev\""),
       "Catalog pagination link disagrees with its range"},
      {edit_search_page(test::catalog_results_page(kQuery, test::catalog_page_rows(26, 2), 26, 2),
                        "<span id=\"ctl00_catalogBody_nextPageLinkText\" class=\"disabled\">Next</span>",
                        "<a id=\"ctl00_catalogBody_nextPageLinkText\" data-commandname=\"next\">Next</a>"),
       "Catalog pagination link disagrees with its range"},
      {test::catalog_results_page(kQuery, test::catalog_page_rows(26, 1), 26, 1, true),
       "Catalog truncation marker disagrees with total"},
      {edit_search_page(page, "<tr id=\"headerRow\">", "<tr>"), "Catalog table row identity is missing"},
      {edit_search_page(page, "<th id=\"header_C7\" class=\"resultsheader\"></th>", ""),
       "Unsupported catalog table header layout"},
      {edit_search_page(page, "<th id=\"header_C0\"", "<th id=\"header_C8\""),
       "Unsupported catalog table header layout"},
      {edit_search_page(page, "<tr id=\"" + id0 + "_R0\">", "<tr id=\"" + id0 + "-R0\">"),
       "Unsupported catalog result row ID"},
      {edit_search_page(page, "<tr id=\"" + id0 + "_R0\">", "<tr id=\"" + id0 + "_R1\">"),
       "Duplicate or noncontiguous catalog result rows"},
      {edit_search_page(page, "<tr id=\"" + id0 + "_R0\">", "<tr id=\"{" + id0 + "}_R0\">"),
       "Invalid catalog update ID"},
      {edit_search_page(page, "<tr id=\"" + id0 + "_R0\">", "<tr id=\"" + id0 + "_R00\">"),
       "Required catalog HTML field is missing: " + id0 + "_C5_R00"},
      {edit_search_page(edit_search_page(page, "<a id=\"" + id0 + "_link\"", "<a id=\"moved_link\""), table,
                        "<a id=\"" + id0 + "_link\">Title</a>" + table),
       "Catalog title binding differs"},
      {edit_search_page(page, "<a id=\"" + id0 + "_link\"", "<a id=\"moved_link\""),
       "Required catalog HTML field is missing: " + id0 + "_link"},
      {edit_search_page(page, "id=\"" + id0 + "_C3_R0\"", "id=\"moved\""),
       "Required catalog HTML field is missing: " + id0 + "_C3_R0"},
      {edit_search_page(
           edit_search_page(page, "<td class=\"resultsbottomBorder resultspadding\" id=\"" + id0 + "_C2_R0\">",
                            "<td class=\"resultsbottomBorder resultspadding\"><span id=\"" + id0 + "_C2_R0\">"),
           "Servicing Drivers\r\n</td>", "Servicing Drivers\r\n</span></td>"),
       "Catalog result cell is outside its bound row"},
      {edit_search_page(page, "<span id=\"" + id0 + "_originalSize\"", "<span id=\"moved\""),
       "Required catalog HTML field is missing: " + id0 + "_originalSize"},
      {edit_search_page(edit_search_page(page, "<span id=\"" + id0 + "_originalSize\"", "<span id=\"moved\""), table,
                        "<span id=\"" + id0 + "_originalSize\">5</span>" + table),
       "Catalog size binding differs"},
      {edit_search_page(page, ">2.4.100.0</td>", ">2.4.100</td>"), "Unsupported catalog driver version"},
      {edit_search_page(page, "<tr id=\"" + id1 + "_R1\">", "<tr class=\"extra\"></tr><tr id=\"" + id1 + "_R1\">"),
       "Catalog table row identity is missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_catalog_search_page(c.page, kQuery)), c.expected) << c.expected;
}

TEST(CatalogSearchPage, RefusesRowsOutsideTheirBounds) {
  // Each change gets fresh rows and is applied before rendering, so the markup stays well formed.
  // The page still announces 26 results: after pop_back, 24 rows stand against a stated range of
  // 25.
  const auto outcome_of = [](const std::function<void(std::vector<model::SearchRow>&)>& change) {
    std::vector<model::SearchRow> rows = test::catalog_page_rows(26, 1);
    change(rows);
    return outcome(parse_catalog_search_page(test::catalog_results_page(kQuery, rows, 26, 1), kQuery));
  };
  struct Case {
    std::function<void(std::vector<model::SearchRow>&)> change;
    std::string expected;
  };
  // Where a limit is tested on both sides, the pair sits together: 8'589'934'592 bytes (8 GiB) is
  // read and one more is refused, as are 512 and 513 title characters. A lone space counts as
  // empty, and an update ID repeated in upper case is still a duplicate.
  const std::vector<Case> cases = {
      {[](auto& rows) { rows[1].update_id = base::ascii_upper(rows[0].update_id); },
       "Duplicate or noncontiguous catalog result rows"},
      {[](auto& rows) { rows.pop_back(); }, "Catalog result count disagrees with pagination"},
      {[](auto& rows) { rows[3].version = "N/A"; }, "Unsupported catalog driver version"},
      {[](auto& rows) { rows[3].bytes = 8'589'934'592; }, "read"},
      {[](auto& rows) { rows[3].bytes = 8'589'934'593; }, "Catalog package size is unsupported"},
      {[](auto& rows) { rows[3].bytes = 0; }, "Catalog package size is unsupported"},
      {[](auto& rows) { rows[3].title = std::string(512, 't'); }, "read"},
      {[](auto& rows) { rows[3].title = std::string(513, 't'); }, "Catalog display field is empty or oversized"},
      {[](auto& rows) { rows[3].classification = " "; }, "Catalog display field is empty or oversized"},
      {[](auto& rows) { rows[3].products = std::string(2'049, 'p'); }, "Catalog display field is empty or oversized"},
      {[](auto& rows) { rows[3].last_updated = "2023-13-01"; }, "Invalid catalog date"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.change), c.expected) << c.expected;
}

TEST(CatalogSearchPage, AcceptsATableWithoutHeaderRow) {
  std::string page = test::catalog_results_page(kQuery, test::catalog_page_rows(26, 1), 26, 1);
  const std::size_t begin = page.find("<tr id=\"headerRow\">");
  // The search for the closing tag starts at the header row, so it finds that row's own end; the 5
  // is the length of the tag, which has to go as well.
  page.erase(begin, page.find("</tr>", begin) + 5 - begin);
  EXPECT_EQ(parse_catalog_search_page(page, kQuery), test::catalog_results_record(kQuery, 26, 1));
}

TEST(CatalogSearchPage, RefusesQueriesOutsideTheirForm) {
  const std::string hundred(100, 'Q');
  // The same query goes into the page and into the call, so the two agree and a refusal can only
  // concern the query itself.
  const auto parse_for = [](const std::string& query) {
    return outcome(parse_catalog_search_page(test::catalog_empty_results_page(query), query));
  };
  EXPECT_EQ(parse_for(hundred), "read");
  // One character past the limit of 100, a leading space, a tab, nothing at all, and U+0085, a
  // control character outside ASCII that a check of single ASCII bytes would let through.
  for (const std::string& query :
       {hundred + "Q", std::string(" PCI"), std::string("PCI\tVEN"), std::string(""), std::string("PCI\u0085")}) {
    EXPECT_EQ(parse_for(query), "Invalid catalog search query") << query;
  }
}

}  // namespace
}  // namespace quillet::catalog_readers
