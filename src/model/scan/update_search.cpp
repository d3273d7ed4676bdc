/*
 * Binds the search records to their JSON keys and turns the raw text of the Windows Update search
 * script into a bounded `WindowsSearch`. The text passes through byte-order mark removal, the JSON
 * reader and a cap on the number of offers, and a failure at the reader or the cap refuses the
 * whole answer. The tables set how tolerant the reader is, so changing one changes what the script
 * may send. Counting checked sources is a separate pass over finished statuses.
 */
#include "model/scan/update_search.h"

#include <algorithm>

#include "json/record.h"
#include "model/scan/inventory.h"

namespace quillet::model {

// The keys and their order also shape the compact text that offers_fingerprint() hashes, so
// renaming or moving a row changes the fingerprint of the same offers.
const json::RecordTable<Update> Update::json_table{"Update",
                                                   json::Strict,
                                                   json::field("id", &Update::id),
                                                   json::field("title", &Update::title),
                                                   json::field("provider", &Update::provider),
                                                   json::field("version", &Update::version),
                                                   json::field("sizeBytes", &Update::size_bytes),
                                                   json::field("deviceIds", &Update::device_ids),
                                                   json::field("hardwareId", &Update::hardware_id),
                                                   json::field("driverClass", &Update::driver_class),
                                                   json::field("source", &Update::source),
                                                   json::field("canDownload", &Update::can_download),
                                                   json::field("canInstall", &Update::can_install, json::defaulted),
                                                   json::field("ignored", &Update::ignored, json::defaulted),
                                                   json::field("packageSha256", &Update::package_sha256),
                                                   json::field("note", &Update::note)};

const json::RecordTable<SourceStatus> SourceStatus::json_table{"SourceStatus",
                                                               json::Strict,
                                                               json::field("id", &SourceStatus::id),
                                                               json::field("name", &SourceStatus::name),
                                                               json::field("status", &SourceStatus::status),
                                                               json::field("message", &SourceStatus::message),
                                                               json::field("checkedAt", &SourceStatus::checked_at)};

const json::RecordTable<UpdateSearch> UpdateSearch::json_table{"UpdateSearch", json::Strict,
                                                               json::field("updates", &UpdateSearch::updates),
                                                               json::field("sources", &UpdateSearch::sources)};

// Leniency stops at this level: an unknown key beside `updates` is skipped, while one inside a
// single offer refuses the whole document.
const json::RecordTable<WindowsSearch> WindowsSearch::json_table{
    "WindowsSearch", json::Lenient, json::field("updates", &WindowsSearch::updates),
    json::field("service", &WindowsSearch::service), json::field("localDatabase", &WindowsSearch::local_database)};

std::size_t checked_source_count(const std::vector<SourceStatus>& sources) {
  return static_cast<std::size_t>(std::count_if(sources.begin(), sources.end(), [](const SourceStatus& source) {
    // The comparison is exact, so the statuses "checked", "partial", "checked" give 2; an empty
    // list gives 0.
    return source.status == source_status::kChecked;
  }));
}

Result<WindowsSearch> read_windows_search_script_output(std::string_view output) {
  // The mark is no part of the JSON grammar, so it goes before the reader sees the text.
  auto search = json::read<WindowsSearch>(strip_byte_order_mark(output));
  if (!search) {
    return std::unexpected(with_context(kInvalidWindowsUpdateResponse, search.error()));
  }
  // The cap is inclusive: 4096 offers pass and 4097 fail, with no shortened list handed back.
  if (search->updates.size() > kMaxWindowsSearchOffers) {
    return fail(std::string(kInvalidPackageIdentityText));
  }
  return search;
}

}  // namespace quillet::model
