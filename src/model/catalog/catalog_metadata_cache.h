#pragma once

// The catalog client's 30-day memory of update details and download files
// ("catalog-metadata.json"): a map from update identifier to Stored.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::model {

inline constexpr std::string_view kCatalogMetadataFileName = "catalog-metadata.json";
inline constexpr std::uint64_t kCatalogMetadataFileBound = 67'108'864;
// An entry stored this many seconds ago is still used; one second older is dropped.
inline constexpr std::uint64_t kCatalogMetadataMaxAgeSeconds = 2'591'999;

struct CandidateMetadata {
  std::string update_id{};
  std::string architecture{};
  std::vector<std::string> hardware_ids{};
  std::string provider{};
  std::string version{};
  std::string driver_class{};
  std::string classification{};
  std::string products{};
  std::string model{};
  std::string version_date{};

  friend bool operator==(const CandidateMetadata&, const CandidateMetadata&) = default;
  static const json::RecordTable<CandidateMetadata> json_table;
};

struct DownloadFile {
  std::string url{};
  std::string file_name{};
  std::optional<std::string> sha1{};
  std::optional<std::string> sha256{};

  friend bool operator==(const DownloadFile&, const DownloadFile&) = default;
  static const json::RecordTable<DownloadFile> json_table;
};

struct DownloadMetadata {
  std::string update_id{};
  std::vector<DownloadFile> files{};

  friend bool operator==(const DownloadMetadata&, const DownloadMetadata&) = default;
  static const json::RecordTable<DownloadMetadata> json_table;
};

struct Stored {
  std::uint64_t at = 0;
  CandidateMetadata detail{};
  std::optional<DownloadMetadata> files{};

  friend bool operator==(const Stored&, const Stored&) = default;
  static const json::RecordTable<Stored> json_table;
};

using CatalogMetadataDocument = std::map<std::string, Stored>;

// The document as the client uses it: bytes that are missing or do not read
// give an empty document, and entries from the future, older than 30 days or
// filed under another update are dropped.
CatalogMetadataDocument load_catalog_metadata(std::optional<std::string_view> bytes, std::uint64_t now);

// Adds a newly read detail page; an update already held keeps its time and detail.
void remember_candidate_detail(CatalogMetadataDocument& document, CandidateMetadata detail, std::uint64_t now);

// Adds the download files of an update held without them; files once stored are kept.
void remember_download_files(CatalogMetadataDocument& document, DownloadMetadata files);

}  // namespace quillet::model
