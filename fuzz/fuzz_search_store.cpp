// Feeds arbitrary bytes to the loader of the catalog client's day-long store of
// completed searches. Whatever the bytes, a store comes back; every entry it
// keeps is of the current schema, filed under its own query, no older than a
// day, and survives being written and loaded again at the same moment.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/record.h"
#include "model/catalog/catalog_search_cache.h"

namespace {

namespace model = quillet::model;

// 2025-01-01, a moment the seeds' entries fall within a day of.
constexpr std::uint64_t kFuzzNow = 1'735'689'600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const model::SearchStore store = model::load_search_store(bytes, kFuzzNow);
  for (const auto& [query, entry] : store.entries) {
    if (entry.page.query != query || entry.at > kFuzzNow || kFuzzNow - entry.at > model::kSearchStoreMaxAgeSeconds) {
      __builtin_trap();
    }
  }
  if (!store.entries.empty() && store.schema != model::kSearchStoreSchema) __builtin_trap();
  const std::string written = quillet::json::write(store);
  if (written.size() <= model::kSearchStoreFileBound && !store.entries.empty() &&
      !(model::load_search_store(written, kFuzzNow) == store)) {
    __builtin_trap();
  }
  return 0;
}
