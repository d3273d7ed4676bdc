/*
 * Keeps the results of finished catalog searches, keyed by query text, and gives back those still
 * fit for reuse. Loading parses the bytes, checks the schema, then drops entries one by one, so a
 * stale entry does not cost the others. Remembering writes a single complete page in exactly the
 * shape that the load filter accepts. The two sides must change together: a page saved with other
 * flags or another query would vanish at the next load.
 */
#include "model/catalog/catalog_search_cache.h"
#include "json/record.h"

#include <utility>

namespace quillet::model {

const json::RecordTable<SearchRow> SearchRow::json_table{"SearchRow",
                                                         json::Lenient,
                                                         json::field("updateId", &SearchRow::update_id),
                                                         json::field("title", &SearchRow::title),
                                                         json::field("products", &SearchRow::products),
                                                         json::field("classification", &SearchRow::classification),
                                                         json::field("version", &SearchRow::version),
                                                         json::field("bytes", &SearchRow::bytes),
                                                         json::field("lastUpdated", &SearchRow::last_updated)};

const json::RecordTable<SearchPage> SearchPage::json_table{
    "SearchPage",
    json::Lenient,
    json::field("query", &SearchPage::query),
    json::field("rows", &SearchPage::rows),
    json::field("hasMore", &SearchPage::has_more),
    json::field("truncated", &SearchPage::truncated),
    json::field("total", &SearchPage::total),
    json::field("page", &SearchPage::page),
    json::field("omitted", &SearchPage::omitted, json::defaulted),
    json::field("interrupted", &SearchPage::interrupted, json::defaulted)};

const json::RecordTable<StoredSearch> StoredSearch::json_table{
    "StoredSearch", json::Lenient, json::field("at", &StoredSearch::at), json::field("page", &StoredSearch::page)};

const json::RecordTable<SearchStore> SearchStore::json_table{"SearchStore", json::Lenient,
                                                             json::field("schema", &SearchStore::schema),
                                                             json::field("entries", &SearchStore::entries)};

namespace {

// The query must match its key exactly, letter case included. A page with more to fetch or a
// truncated one is refused, since reusing it would pass a partial list off as the full answer. At
// now = 100,000 an entry from 13,601 has age 86,399 and stays, and one from 13,600 goes.
bool is_usable(const std::string& query, const StoredSearch& entry, std::uint64_t now) {
  return entry.at <= now && now - entry.at <= kSearchStoreMaxAgeSeconds && entry.page.query == query &&
         !entry.page.has_more && !entry.page.truncated;
}

}  // namespace

SearchStore load_search_store(std::optional<std::string_view> bytes, std::uint64_t now) {
  // The bound is tested on the raw bytes, before any parsing work is done.
  if (!bytes || bytes->size() > kSearchStoreFileBound) {
    return SearchStore{};
  }
  auto store = json::read<SearchStore>(*bytes);
  // Another schema discards the whole store, because its entries cannot be assumed to mean the
  // same.
  if (!store || store->schema != kSearchStoreSchema) {
    return SearchStore{};
  }
  // The key goes along with the entry because is_usable compares it with the query inside the
  // page.
  std::erase_if(store->entries, [now](const auto& entry) { return !is_usable(entry.first, entry.second, now); });
  return std::move(*store);
}

void remember_search(SearchStore& store, const std::string& query, std::vector<SearchRow> rows, std::uint32_t omitted,
                     std::uint64_t now) {
  // Counted before rows is moved away below. 40 rows kept and 3 omitted give a total of 43, so the
  // total covers rows that are not in the page.
  const auto total = static_cast<std::uint32_t>(rows.size()) + omitted;
  // Set on every save, since load_search_store would throw away a store carrying any other number.
  store.schema = kSearchStoreSchema;
  // Assigning through the key replaces an earlier entry whole, its time included, so a repeated
  // search starts a new day of use.
  store.entries[query] = StoredSearch{.at = now,
                                      .page = SearchPage{.query = query,
                                                         .rows = std::move(rows),
                                                         .has_more = false,
                                                         .truncated = false,
                                                         .total = total,
                                                         .page = 1,
                                                         .omitted = omitted,
                                                         .interrupted = false}};
}

}  // namespace quillet::model
