/*
 * Turns stored JSON bytes into a map of update details and download files, and adds to that map as
 * new answers come in. Loading hands back just the entries that pass is_usable at the caller's
 * time. Filling has a fixed order: the detail creates the entry and sets its time, then the files
 * join it. Both steps look the update up without regard to ASCII case, so a new spelling does not
 * create a second entry. The map belongs to the caller, who also supplies the time.
 */
#include "model/catalog/catalog_metadata_cache.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<CandidateMetadata> CandidateMetadata::json_table{
    "CandidateMetadata",
    json::Lenient,
    json::field("updateId", &CandidateMetadata::update_id),
    json::field("architecture", &CandidateMetadata::architecture),
    json::field("hardwareIds", &CandidateMetadata::hardware_ids),
    json::field("provider", &CandidateMetadata::provider),
    json::field("version", &CandidateMetadata::version),
    json::field("driverClass", &CandidateMetadata::driver_class),
    json::field("classification", &CandidateMetadata::classification),
    json::field("products", &CandidateMetadata::products),
    json::field("model", &CandidateMetadata::model),
    json::field("versionDate", &CandidateMetadata::version_date)};

const json::RecordTable<DownloadFile> DownloadFile::json_table{"DownloadFile",
                                                               json::Lenient,
                                                               json::field("url", &DownloadFile::url),
                                                               json::field("fileName", &DownloadFile::file_name),
                                                               json::field("sha1", &DownloadFile::sha1),
                                                               json::field("sha256", &DownloadFile::sha256)};

const json::RecordTable<DownloadMetadata> DownloadMetadata::json_table{
    "DownloadMetadata", json::Lenient, json::field("updateId", &DownloadMetadata::update_id),
    json::field("files", &DownloadMetadata::files)};

const json::RecordTable<Stored> Stored::json_table{"Stored", json::Lenient, json::field("at", &Stored::at),
                                                   json::field("detail", &Stored::detail),
                                                   json::field("files", &Stored::files)};

namespace {

// The future test runs first, so the unsigned subtraction never wraps. At now = 5,000,000 an entry
// from 2,408,001 has age 2,591,999 and stays, while one from 2,408,000 goes. An entry without
// files is judged on its detail alone.
bool is_usable(const std::string& update_id, const Stored& entry, std::uint64_t now) {
  return entry.at <= now && now - entry.at <= kCatalogMetadataMaxAgeSeconds &&
         base::equal_ignore_ascii_case(update_id, entry.detail.update_id) &&
         (!entry.files || base::equal_ignore_ascii_case(update_id, entry.files->update_id));
}

// Kept entries may be filed under another letter case of their update identifier.
CatalogMetadataDocument::iterator find_update(CatalogMetadataDocument& document, std::string_view update_id) {
  // The map orders keys byte by byte, so this lookup finds only the same spelling. The scan below
  // walks the map for another letter case and gives end() if there is none.
  auto exact = document.find(std::string(update_id));
  if (exact != document.end()) {
    return exact;
  }
  return std::ranges::find_if(
      document, [update_id](const auto& entry) { return base::equal_ignore_ascii_case(entry.first, update_id); });
}

}  // namespace

CatalogMetadataDocument load_catalog_metadata(std::optional<std::string_view> bytes, std::uint64_t now) {
  // Size is tested before parsing, so an oversized file costs no parse.
  if (!bytes || bytes->size() > kCatalogMetadataFileBound) {
    return {};
  }
  auto document = json::read<CatalogMetadataDocument>(*bytes);
  if (!document) {
    return {};
  }
  std::erase_if(*document, [now](const auto& entry) { return !is_usable(entry.first, entry.second, now); });
  return std::move(*document);
}

void remember_candidate_detail(CatalogMetadataDocument& document, CandidateMetadata detail, std::uint64_t now) {
  // A repeated detail does not renew the entry's time, so it cannot extend the entry's life.
  if (find_update(document, detail.update_id) != document.end()) {
    return;
  }
  // The key is copied out first because detail is moved into the entry in the next statement.
  std::string key = detail.update_id;
  document.emplace(std::move(key), Stored{.at = now, .detail = std::move(detail), .files = std::nullopt});
}

void remember_download_files(CatalogMetadataDocument& document, DownloadMetadata files) {
  auto entry = find_update(document, files.update_id);
  // Files for an update without an entry are dropped silently, so its detail must be remembered
  // first.
  if (entry != document.end() && !entry->second.files) {
    entry->second.files = std::move(files);
  }
}

}  // namespace quillet::model
