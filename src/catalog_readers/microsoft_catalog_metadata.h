#pragma once

// The three page parsers of the catalog client: a search results page, the
// detail view of one update and its download dialog. Each proves that the page
// answers what was asked, that its parts agree and that every field is within
// its bounds, and otherwise refuses with one text and no partial record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/catalog/catalog_metadata_cache.h"
#include "model/catalog/catalog_search_cache.h"

namespace quillet::catalog_readers {

// The search marks itself throttled on the first text's kind (throttled) and
// retries on the second's (busy); both reach the user as they are.
inline constexpr std::string_view kCatalogThrottledText =
    "Microsoft Update Catalog has limited search requests. Wait a few minutes before scanning again.";
inline constexpr std::string_view kCatalogBusyText =
    "Microsoft Update Catalog answered without its result table (it may be busy); scan again later to check this "
    "device";

inline constexpr std::size_t kMaxCatalogQueryBytes = 100;
inline constexpr std::uint64_t kCatalogRowsPerPage = 25;
inline constexpr std::uint64_t kMaxCatalogPages = 40;
inline constexpr std::uint64_t kMaxCatalogTotal = 1'000;
inline constexpr std::size_t kMaxCatalogTitleCharacters = 512;
inline constexpr std::size_t kMaxCatalogProductsCharacters = 2'048;
inline constexpr std::size_t kMaxCatalogClassificationCharacters = 128;
inline constexpr std::size_t kMaxCatalogCellCharacters = 64;
inline constexpr std::uint64_t kMaxCatalogPackageBytes = 8'589'934'592;

inline constexpr std::size_t kMaxCatalogHardwareIds = 4'096;
inline constexpr std::size_t kMaxCatalogHardwareIdBytes = 512;

inline constexpr std::size_t kMaxCatalogDownloadLineBytes = 65'536;
// Assignments read before one more line is refused.
inline constexpr std::size_t kMaxCatalogDownloadAssignments = 513;
inline constexpr std::uint64_t kMaxCatalogDownloadFileIndex = 31;
inline constexpr std::size_t kMaxCatalogDownloadUrlBytes = 2'048;
inline constexpr std::size_t kMinCatalogCabinetNameCharacters = 4;
inline constexpr std::size_t kMaxCatalogCabinetNameCharacters = 256;
inline constexpr std::size_t kCatalogSha1Bytes = 20;
inline constexpr std::size_t kCatalogSha256Bytes = 32;

// The one host the catalog's download dialogs may send packages from.
inline constexpr std::string_view kCatalogDownloadHost = "catalog.s.download.windowsupdate.com";

// One results page of the search for `query`: up to 25 rows and its paging state.
Result<model::SearchPage> parse_catalog_search_page(std::string_view page, std::string_view query);

// The detail view of the update `update_id`, which must describe a driver.
Result<model::CandidateMetadata> parse_catalog_detail_page(std::string_view page, std::string_view update_id);

// Distinct architectures among x64 (also written amd64), x86, arm64 and ia64, in
// order of first appearance; nothing when the text is not such a list.
std::optional<std::vector<std::string>> read_catalog_architectures(std::string_view text);

// True only when both texts read as lists, the machine names exactly one
// architecture and the candidate's list holds it.
bool catalog_architectures_overlap(std::string_view candidate, std::string_view machine);

// The files of the update `update_id` as its download dialog's script lists them.
Result<model::DownloadMetadata> parse_catalog_download_dialog(std::string_view page, std::string_view update_id);

// The URL unchanged when it names the cabinet `file_name` on the verified download route.
Result<std::string> check_catalog_download_url(std::string_view url, std::string_view file_name);

}  // namespace quillet::catalog_readers
