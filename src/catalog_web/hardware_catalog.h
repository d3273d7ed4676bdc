#pragma once

// The catalog's three kinds of page as requests and results: a search for one
// hardware ID gathered over up to 40 result pages into one page record, the
// detail page of one update and its download dialog. Here the site's two
// overload signals are answered: a busy page is asked again after growing
// pauses and slows every later search down; a throttling page stops the
// caller's searches at once.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "catalog_web/catalog_transport.h"
#include "model/catalog/catalog_metadata_cache.h"
#include "model/catalog/catalog_search_cache.h"

namespace quillet::catalog_web {

inline constexpr std::uint32_t kMaxSearchPages = 40;
inline constexpr std::uint64_t kMaxSearchHtmlBytes = 8'388'608;
// The fast search never runs longer than this, whatever the caller allows.
inline constexpr std::chrono::seconds kSearchTimeBound{60};
inline constexpr std::uint32_t kMaxSearchRestarts = 2;
// The pause before each retry of a busy page; a page is asked at most once more than there are pauses.
inline constexpr std::array<std::chrono::milliseconds, 5> kBusyRetryPauses = {
    std::chrono::milliseconds(500), std::chrono::milliseconds(1'000), std::chrono::milliseconds(2'000),
    std::chrono::milliseconds(4'000), std::chrono::milliseconds(8'000)};
// Busy answers stretch the search pacer's interval up to this and allow no burst.
inline constexpr std::chrono::milliseconds kSlowestSearchInterval{200};

inline constexpr std::string_view kUnsearchableIdText = "Only validated model Hardware IDs may be searched";
inline constexpr std::string_view kInvalidCatalogUrlText = "Invalid fixed catalog URL";
inline constexpr std::string_view kNotFirstPageText = "Catalog search did not start at its first page";
inline constexpr std::string_view kInvalidUuidText = "Invalid catalog package UUID";
inline constexpr std::string_view kNonCanonicalUuidText = "Catalog package UUID must be canonical";
inline constexpr std::string_view kInvalidEndpointText = "Invalid fixed endpoint";

struct SearchRequest {
  std::string query{};
  // On the transport's monotonic clock.
  std::chrono::nanoseconds deadline{};
  const std::atomic<bool>& cancelled;
  // The caller's, shared by its searches; set here, never cleared.
  std::atomic<bool>& throttled;
};

// One search's own connection and limits, shared by all its page requests.
struct SearchCall {
  CatalogClientSlot slot{};
  std::atomic<bool>& throttled;
  std::chrono::nanoseconds deadline{};
  const std::atomic<bool>& cancelled;
};

struct FetchedSearchPage {
  model::SearchPage page{};
  std::size_t html_bytes = 0;
};

// The first page's address: the query as the hardware-ID rules spell it, sorted
// by driver version, newest first.
Result<std::string> search_url(std::string_view host, std::string_view query);

// Succeeds only for the lower-case hyphenated form of a UUID.
Result<void> check_update_uuid(std::string_view text);

// One result page, asked again after each busy answer with growing pauses.
Result<FetchedSearchPage> fetch_search_page(CatalogTransport& transport, SearchCall& call, std::string_view query,
                                            const std::string& url);
// One result page on the slow pacer, asked once.
Result<FetchedSearchPage> fetch_search_page_paced(CatalogTransport& transport, SearchCall& call, std::string_view query,
                                                  const std::string& url);

// Up to 40 pages of one query, gathered; at most 60 seconds.
Result<model::SearchPage> search_catalog(CatalogTransport& transport, const SearchRequest& request);
// The same, every page on the slow pacer and asked once, within the caller's deadline only.
Result<model::SearchPage> search_catalog_paced(CatalogTransport& transport, const SearchRequest& request);

// The form value a download dialog is asked with.
Result<std::string> download_dialog_form(std::string_view update_id);

Result<model::CandidateMetadata> fetch_candidate_metadata(CatalogTransport& transport, std::string_view update_id,
                                                          std::chrono::nanoseconds deadline,
                                                          const std::atomic<bool>& cancelled);
Result<model::DownloadMetadata> fetch_download_metadata(CatalogTransport& transport, std::string_view update_id,
                                                        std::chrono::nanoseconds deadline,
                                                        const std::atomic<bool>& cancelled);
// The detail page, then the dialog only when the detail page was read.
Result<std::pair<model::CandidateMetadata, model::DownloadMetadata>> fetch_candidate_and_download(
    CatalogTransport& transport, std::string_view update_id, std::chrono::nanoseconds deadline,
    const std::atomic<bool>& cancelled);

}  // namespace quillet::catalog_web
