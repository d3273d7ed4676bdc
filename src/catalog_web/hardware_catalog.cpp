/*
 * Builds the catalog's fixed HTTPS addresses, sends them through a CatalogTransport and turns the
 * answers into page records. The two search functions share gather_search and differ in the page
 * fetch they hand it: one repeats busy pages and adjusts the search pacer, the other waits on the
 * slow pacer and asks once. Both set the caller's throttled flag when the site throttles and check
 * it before a request, so one throttled search also stops others sharing the flag. Detail pages
 * and download dialogs take a shorter path: the update ID must be a canonical UUID, then
 * fetch_page sends one request and parses it.
 */
#include "catalog_web/hardware_catalog.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "hardware_queries/hardware_id.h"
#include "json/record.h"
#include "json/writer.h"

namespace quillet::catalog_web {
namespace {

using std::chrono::nanoseconds;

constexpr std::size_t kUuidHexDigits = 32;
constexpr std::array<std::size_t, 4> kUuidHyphens = {8, 13, 18, 23};
constexpr std::string_view kUuidUrnPrefix = "urn:uuid:";

// The host as the fixed addresses carry it: a DNS name in lower case.
bool is_fixed_host(std::string_view host) {
  // Upper case, a port, a slash or a user part fails here, so the host cannot alter the rest of
  // the address it is joined into.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// The ID as the site is asked for it and echoes it.
Result<std::string> searched_id(std::string_view query) {
  // The classifier's spelling of the ID goes on, not the caller's, because the same text is put in
  // the address and given to the parser with the page.
  hardware_queries::HardwareIdClassification id = hardware_queries::classify_hardware_id(query);
  if (id.outcome != hardware_queries::HardwareIdOutcome::searchable) return fail(kUnsearchableIdText);
  return std::move(id.searchable.text);
}

bool is_throttled(const Error& error) { return error.kind == ErrorKind::throttled; }
// The only busy failure of a search page is the catalog's answer without its result table.
bool is_busy_answer(const Error& error) { return error.kind == ErrorKind::busy; }

// The 32 digits of a UUID in its simple, hyphenated, braced or URN form.
std::optional<std::string> uuid_digits(std::string_view text) {
  // Only one wrapping is taken off: after the URN prefix, braces are not looked for, so a text
  // with both fails on its length.
  if (text.starts_with(kUuidUrnPrefix)) {
    text.remove_prefix(kUuidUrnPrefix.size());
  } else if (text.starts_with('{') && text.ends_with('}')) {
    text = text.substr(1, text.size() - 2);
  }
  std::string digits;
  // 32 digits and 4 hyphens make 36 characters; places 8, 13, 18 and 23 must hold a hyphen and no
  // other place may.
  if (text.size() == kUuidHexDigits + kUuidHyphens.size()) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      const bool hyphen_place = std::find(kUuidHyphens.begin(), kUuidHyphens.end(), at) != kUuidHyphens.end();
      if (hyphen_place != (text[at] == '-')) return std::nullopt;
      if (!hyphen_place) digits += text[at];
    }
  } else if (text.size() == kUuidHexDigits) {
    digits = text;
  } else {
    return std::nullopt;
  }
  if (!base::is_hex_any_case(digits, kUuidHexDigits)) return std::nullopt;
  return digits;
}

// Rows with a version followed by rows without: the catalog sorts by version,
// so only rows without one can follow.
bool ends_in_versionless_rows(const std::vector<model::SearchRow>& rows) {
  // Versions 3, 2, none, none give true. None, none gives false because no version came first, and
  // 3, none, 2 gives false because a version follows the gap.
  const auto first_without =
      std::find_if(rows.begin(), rows.end(), [](const model::SearchRow& row) { return !row.version; });
  return first_without != rows.begin() && first_without != rows.end() &&
         std::none_of(first_without, rows.end(), [](const model::SearchRow& row) { return row.version.has_value(); });
}

// Acts on the transport's shared pacer, so one busy answer also spaces out the other searches.
// Intervals double up to 200 ms.
void slow_down(CatalogPacer& pacer) {
  auto state = pacer.lock();
  if (!state) return;
  (*state)->burst = 1;
  (*state)->interval = std::min<nanoseconds>((*state)->interval * 2, kSlowestSearchInterval);
}

void relax(CatalogPacer& pacer) {
  auto state = pacer.lock();
  if (!state) return;
  (*state)->interval = std::max<nanoseconds>((*state)->interval - (*state)->interval / 10, kSearchPacerInterval);
  // The interval shrinks by a tenth per successful search, as from 200 to 180 to 162 ms, and
  // std::max stops it exactly at the normal value. Bursts return only then.
  if ((*state)->interval == kSearchPacerInterval) (*state)->burst = kSearchPacerBurst;
}

Result<FetchedSearchPage> request_search_page(CatalogTransport& transport, SearchCall& call, std::string_view query,
                                              const std::string& url) {
  // The transport gets the search's connection slot and throttled flag by reference, so every page
  // of one search shares them.
  SearchContext context{call.slot, call.throttled};
  auto html = transport.catalog_request(
      CatalogRequest{.url = url, .deadline = call.deadline, .cancelled = call.cancelled, .search = &context});
  if (!html) return fail(html.error());
  auto page = catalog_readers::parse_catalog_search_page(*html, query);
  if (!page) return fail(page.error());
  return FetchedSearchPage{std::move(*page), html->size()};
}

using PageFetch = Result<FetchedSearchPage> (*)(CatalogTransport&, SearchCall&, std::string_view, const std::string&);

std::set<std::string> update_ids(const model::SearchPage& page) {
  std::set<std::string> ids;
  for (const model::SearchRow& row : page.rows) ids.insert(row.update_id);
  return ids;
}

// Failures before the first page is accepted fail the whole search. Later ones end the paging, and
// the rows gathered so far are returned as a success.
Result<model::SearchPage> gather_search(CatalogTransport& transport, const SearchRequest& request, nanoseconds deadline,
                                        PageFetch fetch) {
  auto url = search_url(transport.host(), request.query);
  if (!url) return fail(url.error());
  auto searched = searched_id(request.query);
  if (!searched) return fail(searched.error());
  const std::string& query = *searched;
  SearchCall call{.throttled = request.throttled, .deadline = deadline, .cancelled = request.cancelled};

  auto first = fetch(transport, call, query, *url);
  if (!first) return fail(first.error());
  if (first->page.page != 1) return fail(kNotFirstPageText);
  model::SearchPage gathered = std::move(first->page);
  std::uint64_t html_bytes = first->html_bytes;
  std::set<std::string> seen = update_ids(gathered);
  std::uint32_t last_page = 1;
  std::uint32_t restarts = 0;

  while (gathered.has_more) {
    // Once rows without a version follow rows with one, the remaining pages can hold only such
    // rows and are not asked for.
    if (ends_in_versionless_rows(gathered.rows) || html_bytes >= kMaxSearchHtmlBytes) break;
    // The address counts pages from zero and the page itself from one: after page 1, n is 1,
    // "&p=1" is asked for, and the answer must call itself page 2.
    const std::uint32_t n = last_page;
    auto next = fetch(transport, call, query, *url + "&p=" + std::to_string(n));
    if (!next || html_bytes + next->html_bytes > kMaxSearchHtmlBytes) {
      gathered.interrupted = true;
      break;
    }
    const model::SearchPage& page = next->page;
    bool restart = false;
    // A changed total means that the result list moved between two requests, so rows already
    // gathered may not fit the new pages. After two restarts the rows in hand are kept instead.
    if (page.total != gathered.total) {
      if (restarts >= kMaxSearchRestarts) break;
      restart = true;
    } else {
      const bool repeated = std::any_of(page.rows.begin(), page.rows.end(),
                                        [&](const model::SearchRow& row) { return seen.contains(row.update_id); });
      // A repeated update ID is also a sign of a shifted list and leads to a restart. A wrong page
      // number or truncation mark without a repeat ends the paging at once.
      if (repeated || page.page != n + 1 || page.truncated != gathered.truncated) {
        if (!repeated || restarts >= kMaxSearchRestarts) break;
        restart = true;
      }
    }
    if (restart) {
      auto again = fetch(transport, call, query, *url);
      if (!again) {
        gathered.interrupted = true;
        break;
      }
      if (again->page.page != 1) break;
      // The new first page replaces all rows, the byte count and the seen IDs together; a leftover
      // ID would make the next page look repeated. The restart count stays, which bounds the loop.
      gathered = std::move(again->page);
      html_bytes = again->html_bytes;
      seen = update_ids(gathered);
      last_page = 1;
      ++restarts;
      continue;
    }
    html_bytes += next->html_bytes;
    for (model::SearchRow& row : next->page.rows) {
      seen.insert(row.update_id);
      gathered.rows.push_back(std::move(row));
    }
    gathered.has_more = next->page.has_more;
    // With n at 39 the page just added was the 40th, so paging ends here and has_more stays as
    // that page gave it.
    if (n >= kMaxSearchPages - 1) break;
    last_page = next->page.page;
  }

  // The listing counts as finished although rows were left out: with a total of 100 and 75 rows
  // gathered, omitted is 25. The comparison keeps the unsigned subtraction from wrapping when
  // there are more rows than the total.
  if (ends_in_versionless_rows(gathered.rows)) {
    gathered.omitted =
        gathered.total > gathered.rows.size() ? gathered.total - static_cast<std::uint32_t>(gathered.rows.size()) : 0;
    gathered.has_more = false;
    gathered.truncated = false;
  }
  return gathered;
}

// Without a form the update ID goes into the address unescaped, so callers must run
// check_update_uuid first; with a form it travels in the form value instead.
template <class Parsed, class Parse>
Result<Parsed> fetch_page(CatalogTransport& transport, std::string_view path, std::string_view update_id,
                          std::optional<std::string> form, nanoseconds deadline, const std::atomic<bool>& cancelled,
                          Parse parse) {
  if (!is_fixed_host(transport.host())) return fail(kInvalidEndpointText);
  std::string url = "https://" + transport.host() + std::string(path);
  if (!form) url += "?updateid=" + std::string(update_id);
  auto html = transport.catalog_request(
      CatalogRequest{.url = url, .form = std::move(form), .deadline = deadline, .cancelled = cancelled});
  if (!html) return fail(html.error());
  return parse(*html, update_id);
}

}  // namespace

Result<std::string> search_url(std::string_view host, std::string_view query) {
  auto id = searched_id(query);
  if (!id) return fail(id.error());
  if (!is_fixed_host(host)) return fail(kInvalidCatalogUrlText);
  // Hardware IDs contain backslashes and ampersands, and an unencoded ampersand would end the q
  // parameter. gather_search appends "&p=" to this text, so it must keep its query part.
  return "https://" + std::string(host) + std::string(kSearchPath) + "?q=" + form_urlencode(*id) +
         "&scol=DriverVerVersion&sdir=desc";
}

Result<void> check_update_uuid(std::string_view text) {
  // The text is rebuilt in canonical form and compared, which separates two errors: 31 digits are
  // invalid, while 32 digits without hyphens are valid but not canonical.
  const std::optional<std::string> digits = uuid_digits(text);
  if (!digits) return fail(kInvalidUuidText);
  std::string canonical = base::ascii_lower(*digits);
  // The places count the hyphens before them, so they must be inserted in ascending order.
  for (const std::size_t at : kUuidHyphens) canonical.insert(at, 1, '-');
  if (canonical != text) return fail(kNonCanonicalUuidText);
  return {};
}

Result<FetchedSearchPage> fetch_search_page(CatalogTransport& transport, SearchCall& call, std::string_view query,
                                            const std::string& url) {
  if (call.throttled.load()) return fail(ErrorKind::throttled, catalog_readers::kCatalogThrottledText);
  // Five pauses allow six attempts, with 15.5 seconds of pauses in between at the most. Errors
  // other than busy are returned at once.
  for (std::size_t retries = 0;; ++retries) {
    auto page = request_search_page(transport, call, query, url);
    if (page) return page;
    if (is_throttled(page.error())) {
      call.throttled.store(true);
      return page;
    }
    if (!is_busy_answer(page.error()) || retries == kBusyRetryPauses.size()) return page;
    slow_down(transport.search_pacer());
    // A fresh connection for the next attempt: the busy answer may be the server's, not the site's.
    if (auto slot = call.slot.lock()) (*slot)->reset();
    const nanoseconds retry_at = transport.clock().now() + nanoseconds(kBusyRetryPauses[retries]);
    // A retry that could not start before the deadline is not waited for, and the caller gets the
    // busy error rather than a timeout.
    if (retry_at >= call.deadline) return page;
    if (auto waited = wait_until(retry_at, call.deadline, call.cancelled, transport.clock(), transport.sleeper());
        !waited) {
      return fail(waited.error());
    }
    // Another search sharing the flag may have been throttled during the pause.
    if (call.throttled.load()) return fail(ErrorKind::throttled, catalog_readers::kCatalogThrottledText);
  }
}

Result<FetchedSearchPage> fetch_search_page_paced(CatalogTransport& transport, SearchCall& call, std::string_view query,
                                                  const std::string& url) {
  if (call.throttled.load()) return fail(ErrorKind::throttled, catalog_readers::kCatalogThrottledText);
  // The wait comes before every page, not just the first of a search. A busy answer goes straight
  // back and leaves the search pacer as it is.
  if (auto paced =
          wait_for_pacer(transport.slow_pacer(), call.deadline, call.cancelled, transport.clock(), transport.sleeper());
      !paced) {
    return fail(paced.error());
  }
  auto page = request_search_page(transport, call, query, url);
  if (!page && is_throttled(page.error())) call.throttled.store(true);
  return page;
}

Result<model::SearchPage> search_catalog(CatalogTransport& transport, const SearchRequest& request) {
  const nanoseconds deadline = std::min(request.deadline, transport.clock().now() + nanoseconds(kSearchTimeBound));
  auto gathered = gather_search(transport, request, deadline, fetch_search_page);
  // A search whose later page was throttled still returns its earlier rows as a success, so the
  // flag has to be checked too before speeding up.
  if (gathered && !request.throttled.load()) relax(transport.search_pacer());
  return gathered;
}

Result<model::SearchPage> search_catalog_paced(CatalogTransport& transport, const SearchRequest& request) {
  return gather_search(transport, request, request.deadline, fetch_search_page_paced);
}

Result<std::string> download_dialog_form(std::string_view update_id) {
  std::string form;
  json::Writer writer(form);
  // The form is a JSON array of one object that carries the same ID under uidInfo and updateID.
  writer.begin_array();
  writer.begin_object();
  writer.key("languages");
  writer.string("");
  writer.key("size");
  writer.unsigned_integer(0);
  writer.key("uidInfo");
  writer.string(update_id);
  writer.key("updateID");
  writer.string(update_id);
  writer.end_object();
  writer.end_array();
  if (auto written = writer.check(); !written) return fail(written.error());
  return form;
}

Result<model::CandidateMetadata> fetch_candidate_metadata(CatalogTransport& transport, std::string_view update_id,
                                                          nanoseconds deadline, const std::atomic<bool>& cancelled) {
  if (auto canonical = check_update_uuid(update_id); !canonical) return fail(canonical.error());
  return fetch_page<model::CandidateMetadata>(transport, kDetailPath, update_id, std::nullopt, deadline, cancelled,
                                              catalog_readers::parse_catalog_detail_page);
}

Result<model::DownloadMetadata> fetch_download_metadata(CatalogTransport& transport, std::string_view update_id,
                                                        nanoseconds deadline, const std::atomic<bool>& cancelled) {
  if (auto canonical = check_update_uuid(update_id); !canonical) return fail(canonical.error());
  auto form = download_dialog_form(update_id);
  if (!form) return fail(form.error());
  return fetch_page<model::DownloadMetadata>(transport, kDownloadDialogPath, update_id, std::move(*form), deadline,
                                             cancelled, catalog_readers::parse_catalog_download_dialog);
}

Result<std::pair<model::CandidateMetadata, model::DownloadMetadata>> fetch_candidate_and_download(
    CatalogTransport& transport, std::string_view update_id, nanoseconds deadline, const std::atomic<bool>& cancelled) {
  auto detail = fetch_candidate_metadata(transport, update_id, deadline, cancelled);
  if (!detail) return fail(detail.error());
  // The deadline is a point in time, not a duration, so the dialog gets what the detail page left
  // of it.
  auto files = fetch_download_metadata(transport, update_id, deadline, cancelled);
  if (!files) return fail(files.error());
  return std::pair{std::move(*detail), std::move(*files)};
}

}  // namespace quillet::catalog_web
