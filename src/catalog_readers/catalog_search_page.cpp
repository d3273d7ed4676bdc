/*
 * Turns one HTML page of catalog search results into a `SearchPage`, refusing the whole page as
 * soon as one part disagrees with another. The page is first tied to the query that was asked,
 * then sorted into throttled, empty, busy or holding a result table. For a table, the pagination
 * line is read first, and its numbers then serve to check the next link, the truncation note and
 * the row count. Rows are found through their `tr` ids, and a reader bound to one row fetches its
 * cells by ids built from that row's own id.
 */
#include <algorithm>
#include <array>
#include <set>

#include "base/utf8.h"
#include "base/white_space.h"
#include "catalog_readers/catalog_html.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "catalog_readers/pattern.h"

namespace quillet::catalog_readers {
namespace {

constexpr std::string_view kSearchStringId = "ctl00_catalogBody_searchString";
constexpr std::string_view kSearchBoxId = "ctl00_searchTextBox";
constexpr std::string_view kThrottledId = "ctl00_catalogBody_searchThrottled";
constexpr std::string_view kNoResultsId = "ctl00_catalogBody_noResults";
constexpr std::string_view kNoResultTextId = "ctl00_catalogBody_noResultText";
constexpr std::string_view kResultTableId = "ctl00_catalogBody_updateMatches";
constexpr std::string_view kPagingLineId = "ctl00_catalogBody_searchDuration";
constexpr std::string_view kNextPageId = "ctl00_catalogBody_nextPageLinkText";
constexpr std::string_view kMoreResultsId = "ctl00_catalogBody_textMoreResults";
constexpr std::string_view kHeaderRowId = "headerRow";
constexpr std::array<std::string_view, 8> kHeaderCellIds{"header_C0", "header_C1", "header_C2", "header_C3",
                                                         "header_C4", "header_C5", "header_C6", "header_C7"};
constexpr std::string_view kNoResultSentence = "We did not find any results for";
// Anchored at both ends, so text before or after the range is refused. It accepts a line such as
// "1 - 25 of 60 (page 1 of 3)", whose groups give first, last, total, page and pages in the order
// `Paging` declares them.
constexpr std::string_view kPagingExpression = R"(^(\d+) - (\d+) of (\d+) \(page (\d+) of (\d+)\)$)";

constexpr std::string_view kBadPagingBoundsText = "Invalid catalog pagination bounds";
constexpr std::string_view kRowCountText = "Catalog result count disagrees with pagination";

// Compiled on the first call and kept for the life of the process. A failed compilation is kept
// too, so callers must test the result before using it.
const Result<Pattern>& paging_pattern() {
  static const Result<Pattern> pattern = Pattern::compile(kPagingExpression);
  return pattern;
}

bool has(const CatalogDocument& document, std::string_view id) { return document.ids.contains(id); }

struct Paging {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  std::uint64_t page = 0;
  std::uint64_t pages = 0;
};

Result<Paging> read_paging(const CatalogDocument& document) {
  const Result<Pattern>& pattern = paging_pattern();
  if (!pattern) return fail("Catalog pagination parser unavailable");
  const Result<std::string> line = required_catalog_text(document, kPagingLineId);
  if (!line) return fail(line.error());
  const std::optional<Pattern::Groups> groups = pattern->match(*line);
  if (!groups) return fail("Unsupported catalog pagination layout");
  std::array<std::uint64_t, 5> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // A group without a value is passed on as empty text, so `read_catalog_number` decides about
    // it like any other input.
    const Result<std::uint64_t> number = read_catalog_number((*groups)[i].value_or(""));
    if (!number) return fail(number.error());
    numbers[i] = *number;
  }
  const Paging paging{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]};
  const auto [first, last, total, page, pages] = paging;
  // The order matters because the arithmetic is unsigned: `first <= last` comes before the
  // subtraction, and the caps on total and pages come before the sum and the products. The tests
  // leave one valid range per total and page. If a page held 25 rows, a total of 60 would need 84
  // / 25 = 3 pages, and page 3 would have to run from 51 to min(60, 75) = 60. A total of zero
  // fails, since `first` is at least 1 and `last` may not exceed the total; empty searches are
  // handled before this.
  const bool valid = first >= 1 && first <= last && pages <= kMaxCatalogPages && total <= kMaxCatalogTotal &&
                     last - first < kCatalogRowsPerPage && last <= total && page >= 1 && page <= pages &&
                     pages == (total + kCatalogRowsPerPage - 1) / kCatalogRowsPerPage &&
                     first == kCatalogRowsPerPage * page - (kCatalogRowsPerPage - 1) &&
                     last == std::min(total, kCatalogRowsPerPage * page);
  if (!valid) return fail(kBadPagingBoundsText);
  return paging;
}

// The link must be present exactly when pages remain. On page 1 of 3 an `a` element with the
// command "next" is required; on page 3 of 3 the id may be absent or sit on some other element,
// but not on such a link.
Result<void> check_next_link(const CatalogDocument& document, const Paging& paging) {
  const auto found = document.ids.find(kNextPageId);
  bool is_next_link = false;
  if (found != document.ids.end()) {
    const CatalogElement& link = document.elements[found->second];
    const std::string* command = link.attribute("data-commandname");
    is_next_link = link.name == "a" && command != nullptr && *command == "next";
  }
  const bool agrees = paging.page < paging.pages ? is_next_link : !is_next_link;
  if (!agrees) return fail("Catalog pagination link disagrees with its range");
  return {};
}

// Later code reads cells by column number, so the header must hold exactly the expected `th` ids
// in their order. Children that aren't elements, such as text between cells, are skipped.
Result<void> check_header(const CatalogDocument& document, const CatalogElement& row) {
  std::size_t cell = 0;
  for (const CatalogNode& node : row.children) {
    const auto* child = std::get_if<ElementIndex>(&node);
    if (child == nullptr) continue;
    const CatalogElement& element = document.elements[*child];
    const std::string* id = element.attribute("id");
    // The count is tested first, so a surplus cell fails here before it could index past the end
    // of `kHeaderCellIds`.
    if (cell >= kHeaderCellIds.size() || element.name != "th" || id == nullptr || *id != kHeaderCellIds[cell]) {
      return fail("Unsupported catalog table header layout");
    }
    ++cell;
  }
  // The loop accepts a header that stops early; this catches the missing columns.
  if (cell != kHeaderCellIds.size()) return fail("Unsupported catalog table header layout");
  return {};
}

// Looks up the parts of one row. It keeps a reference to the document and views into the row's id,
// so both must outlive it. Ids are looked up in the whole document, which is why each lookup also
// checks that the element lies inside the row.
class RowReader {
 public:
  RowReader(const CatalogDocument& document, ElementIndex row, std::string_view update_part,
            std::string_view number_part)
      : document_(document), row_(row), update_part_(update_part), number_part_(number_part) {}

  // An element that the row's id names, bound to lie inside the row.
  Result<ElementIndex> bound(std::string_view suffix, std::string_view outside_text) const {
    const Result<ElementIndex> element =
        find_catalog_element(document_, std::string(update_part_) + std::string(suffix));
    if (!element) return element;
    if (!document_.is_inside(*element, row_)) return fail(outside_text);
    return element;
  }

  Result<std::string> cell(int column, std::size_t limit) const {
    // Uses the number as written in the row id. For the row "X_R0", column 5 is looked up as
    // "X_C5_R0".
    const std::string id = std::string(update_part_) + "_C" + std::to_string(column) + "_R" + std::string(number_part_);
    const Result<ElementIndex> element = find_catalog_element(document_, id);
    if (!element) return fail(element.error());
    if (document_.elements[*element].name != "td" || !document_.is_inside(*element, row_)) {
      return fail("Catalog result cell is outside its bound row");
    }
    const Result<std::string> text = catalog_element_text(document_, *element);
    if (!text) return text;
    return read_catalog_display_text(*text, limit);
  }

  Result<std::string> bound_text(std::string_view suffix, std::string_view outside_text) const {
    const Result<ElementIndex> element = bound(suffix, outside_text);
    if (!element) return fail(element.error());
    return catalog_element_text(document_, *element);
  }

 private:
  const CatalogDocument& document_;
  ElementIndex row_;
  std::string_view update_part_;
  std::string_view number_part_;
};

// Reads one row, whose id joins an update ID and a row number with "_R". `expected_number` is the
// count of rows accepted so far, so numbering starts at 0 and may not skip. `seen` is shared by
// all rows of the page and gains this row's update ID.
Result<model::SearchRow> read_row(const CatalogDocument& document, ElementIndex row, std::string_view row_id,
                                  std::size_t expected_number, std::set<std::string>& seen) {
  const std::size_t split = row_id.find("_R");
  if (split == std::string_view::npos) return fail("Unsupported catalog result row ID");
  const std::string_view update_part = row_id.substr(0, split);
  const std::string_view number_part = row_id.substr(split + 2);
  Result<std::string> update_id = read_catalog_update_id(update_part);
  if (!update_id) return fail(update_id.error());
  const Result<std::uint64_t> number = read_catalog_number(number_part);
  if (!number) return fail(number.error());
  // The update ID is recorded only when the number fits, and a failed insert means an earlier row
  // already had the same ID.
  if (*number != expected_number || !seen.insert(*update_id).second) {
    return fail("Duplicate or noncontiguous catalog result rows");
  }
  const RowReader reader(document, row, update_part, number_part);
  model::SearchRow result;
  result.update_id = std::move(*update_id);

  const Result<std::string> title_text = reader.bound_text("_link", "Catalog title binding differs");
  if (!title_text) return fail(title_text.error());
  Result<std::string> title = read_catalog_display_text(*title_text, kMaxCatalogTitleCharacters);
  if (!title) return fail(title.error());
  result.title = std::move(*title);

  Result<std::string> version = reader.cell(5, kMaxCatalogCellCharacters);
  if (!version) return fail(version.error());
  // "n/a" leaves the version unset. Any other text must pass as a driver version, but the cell's
  // text is what gets stored, not the checked result.
  if (*version != "n/a") {
    if (Result<std::string> checked = read_catalog_driver_version(*version); !checked) return fail(checked.error());
    result.version = std::move(*version);
  }

  const Result<std::string> size_text = reader.bound_text("_originalSize", "Catalog size binding differs");
  if (!size_text) return fail(size_text.error());
  const Result<std::uint64_t> size = read_catalog_number(*size_text);
  if (!size) return fail(size.error());
  // Zero is refused along with oversized packages, so an accepted row has at least one byte.
  if (*size < 1 || *size > kMaxCatalogPackageBytes) return fail("Catalog package size is unsupported");
  result.bytes = *size;

  Result<std::string> products = reader.cell(2, kMaxCatalogProductsCharacters);
  if (!products) return fail(products.error());
  result.products = std::move(*products);
  Result<std::string> classification = reader.cell(3, kMaxCatalogClassificationCharacters);
  if (!classification) return fail(classification.error());
  result.classification = std::move(*classification);
  const Result<std::string> date_text = reader.cell(4, kMaxCatalogCellCharacters);
  if (!date_text) return fail(date_text.error());
  Result<std::string> date = read_catalog_date(*date_text);
  if (!date) return fail(date.error());
  result.last_updated = std::move(*date);
  return result;
}

// Walks every element of the page and keeps the `tr` elements inside the result table. One row
// that can't be read fails the page, so a caller never gets a partial list.
Result<std::vector<model::SearchRow>> read_rows(const CatalogDocument& document, ElementIndex table) {
  std::vector<model::SearchRow> rows;
  std::set<std::string> seen;
  bool any_row = false;
  for (ElementIndex index = 0; index < document.elements.size(); ++index) {
    const CatalogElement& element = document.elements[index];
    if (element.name != "tr") continue;
    // Set before the table test, so it only tells whether the page has a `tr` at all. A table
    // without result rows returns an empty list here and then fails the caller's count check.
    any_row = true;
    if (!document.is_inside(index, table)) continue;
    const std::string* id = element.attribute("id");
    if (id == nullptr) return fail("Catalog table row identity is missing");
    if (*id == kHeaderRowId) {
      // The header row isn't added to `rows`, so it doesn't shift the number expected of the next
      // result row.
      if (Result<void> header = check_header(document, element); !header) return fail(header.error());
      continue;
    }
    Result<model::SearchRow> row = read_row(document, index, *id, rows.size(), seen);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
  if (!any_row) return fail(kRowCountText);
  return rows;
}

}  // namespace

Result<model::SearchPage> parse_catalog_search_page(std::string_view page, std::string_view query) {
  // A query with outer white space or control characters is refused before any parsing, as the
  // page must repeat the query exactly in the comparisons below.
  if (query.empty() || query.size() > kMaxCatalogQueryBytes || base::trim_white_space(query) != query ||
      base::has_control_character(query)) {
    return fail("Invalid catalog search query");
  }
  const Result<CatalogDocument> document = read_catalog_html(page);
  if (!document) return fail(document.error());

  const Result<std::string> echo = required_catalog_text(*document, kSearchStringId);
  if (!echo) return fail(echo.error());
  // The page shows the query in double quotes, so the query abc must appear as "abc", quotes
  // included. The search box below must hold it without them.
  if (*echo != "\"" + std::string(query) + "\"") return fail("Catalog search query binding differs");
  const Result<ElementIndex> box = find_catalog_element(*document, kSearchBoxId);
  if (!box) return fail(box.error());
  const std::string* box_value = document->elements[*box].attribute("value");
  if (box_value == nullptr || *box_value != query) return fail("Catalog search input binding differs");

  const bool has_table = has(*document, kResultTableId);
  const bool has_no_results = has(*document, kNoResultsId);
  // Tested before the empty and busy cases, because a throttled page has no table and would
  // otherwise be reported as busy. The separate error kind lets a caller tell the two apart.
  if (has(*document, kThrottledId)) {
    if (has_table || has_no_results) return fail("Ambiguous catalog throttling state");
    return fail(ErrorKind::throttled, kCatalogThrottledText);
  }
  if (has_no_results) {
    const Result<std::string> sentence = required_catalog_text(*document, kNoResultTextId);
    if (!sentence) return fail(sentence.error());
    // The sentence must match in full, and a result table beside it makes the page contradictory.
    if (*sentence != kNoResultSentence || has_table) return fail("Ambiguous catalog empty search state");
    model::SearchPage empty;
    empty.query = std::string(query);
    empty.page = 1;
    return empty;
  }
  // With no table, no throttling mark and no empty-search mark, the page counts as busy rather
  // than as a search without results.
  if (!has_table) return fail(ErrorKind::busy, kCatalogBusyText);
  const ElementIndex table = document->ids.find(kResultTableId)->second;

  const Result<Paging> paging = read_paging(*document);
  if (!paging) return fail(paging.error());
  if (Result<void> link = check_next_link(*document, *paging); !link) return fail(link.error());

  bool truncated = false;
  if (const auto more = document->ids.find(kMoreResultsId); more != document->ids.end()) {
    const Result<std::string> note = catalog_element_text(*document, more->second);
    // A note that is absent, empty or unreadable counts as not truncated.
    truncated = note && !note->empty();
  }
  // A cut-off list is believed only when the total stands exactly at the cap.
  if (truncated && paging->total != kMaxCatalogTotal) return fail("Catalog truncation marker disagrees with total");

  Result<std::vector<model::SearchRow>> rows = read_rows(*document, table);
  if (!rows) return fail(rows.error());
  // `read_paging` has ensured `first <= last`, so the subtraction can't wrap. A range of 51 to 60
  // needs exactly 10 rows.
  if (rows->size() != paging->last - paging->first + 1) return fail(kRowCountText);

  model::SearchPage result;
  result.query = std::string(query);
  result.rows = std::move(*rows);
  result.total = static_cast<std::uint32_t>(paging->total);
  result.page = static_cast<std::uint32_t>(paging->page);
  result.has_more = paging->page < paging->pages;
  result.truncated = truncated;
  return result;
}

}  // namespace quillet::catalog_readers
