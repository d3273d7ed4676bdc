#pragma once

// The catalog client's day-long memory of completed hardware-ID searches
// ("catalog-search.json"), and the search page and row forms it shares with
// the hardware catalog search state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::model {

inline constexpr std::string_view kSearchStoreFileName = "catalog-search.json";
inline constexpr std::uint64_t kSearchStoreFileBound = 33'554'432;
inline constexpr std::uint32_t kSearchStoreSchema = 1;
// An entry stored this many seconds ago is still used; one second older is dropped.
inline constexpr std::uint64_t kSearchStoreMaxAgeSeconds = 86'399;

struct SearchRow {
  std::string update_id{};
  std::string title{};
  std::string products{};
  std::string classification{};
  std::optional<std::string> version{};
  std::uint64_t bytes = 0;
  std::string last_updated{};

  friend bool operator==(const SearchRow&, const SearchRow&) = default;
  static const json::RecordTable<SearchRow> json_table;
};

struct SearchPage {
  std::string query{};
  std::vector<SearchRow> rows{};
  bool has_more = false;
  bool truncated = false;
  std::uint32_t total = 0;
  std::uint32_t page = 0;
  std::uint32_t omitted = 0;
  bool interrupted = false;

  friend bool operator==(const SearchPage&, const SearchPage&) = default;
  static const json::RecordTable<SearchPage> json_table;
};

struct StoredSearch {
  std::uint64_t at = 0;
  SearchPage page{};

  friend bool operator==(const StoredSearch&, const StoredSearch&) = default;
  static const json::RecordTable<StoredSearch> json_table;
};

struct SearchStore {
  std::uint32_t schema = kSearchStoreSchema;
  std::map<std::string, StoredSearch> entries{};

  friend bool operator==(const SearchStore&, const SearchStore&) = default;
  static const json::RecordTable<SearchStore> json_table;
};

// The store as the client uses it: bytes that are missing, do not read or carry
// another schema give an empty store, and entries from the future, older than a
// day, filed under another query or incomplete are dropped.
SearchStore load_search_store(std::optional<std::string_view> bytes, std::uint64_t now);

// Files a query that this search completed in full, replacing any entry under it.
void remember_search(SearchStore& store, const std::string& query, std::vector<SearchRow> rows, std::uint32_t omitted,
                     std::uint64_t now);

}  // namespace quillet::model
