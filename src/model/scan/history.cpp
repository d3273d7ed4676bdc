/*
 * Gives the history records their JSON form and bounds how many of them are kept. Reading trims a
 * parsed list to the entry limit; undoing a clear joins two lists under that same limit and a byte
 * limit on their compact JSON. No state is kept between calls: text and lists come in, and new
 * values go out.
 */
#include "model/scan/history.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "json/record.h"

namespace quillet::model {

const json::RecordTable<HistoryEntry> HistoryEntry::json_table{"HistoryEntry",
                                                               json::Strict,
                                                               json::field("id", &HistoryEntry::id),
                                                               json::field("time", &HistoryEntry::time),
                                                               json::field("kind", &HistoryEntry::kind),
                                                               json::field("title", &HistoryEntry::title),
                                                               json::field("detail", &HistoryEntry::detail),
                                                               json::field("outcome", &HistoryEntry::outcome)};

const json::RecordTable<HistoryClearResult> HistoryClearResult::json_table{
    "HistoryClearResult", json::Strict, json::field("events", &HistoryClearResult::events),
    json::field("clearedCount", &HistoryClearResult::cleared_count),
    json::field("undoToken", &HistoryClearResult::undo_token)};

const json::RecordTable<HistoryRestoreResult> HistoryRestoreResult::json_table{
    "HistoryRestoreResult", json::Strict, json::field("events", &HistoryRestoreResult::events),
    json::field("restoredCount", &HistoryRestoreResult::restored_count)};

Result<std::vector<HistoryEntry>> read_history_file(std::string_view document) {
  auto entries = json::read<std::vector<HistoryEntry>>(document);
  // A list that is too long is no error: of 301 entries the last is dropped, the oldest in a
  // newest-first file. A failed read skips the cut and is returned as it is.
  if (entries && entries->size() > kMaxHistoryEntries) {
    entries->resize(kMaxHistoryEntries);
  }
  return entries;
}

std::string cut_history_detail(std::string_view detail) {
  return std::string(base::cut_at_scalar_values(detail, kMaxHistoryDetailCharacters));
}

HistoryRestoreResult merge_cleared_history(const std::vector<HistoryEntry>& current,
                                           const std::vector<HistoryEntry>& removed) {
  // The current entries stay whole, even two that share an `id` in a file
  // edited by hand: undoing a clear must never drop what the user still sees.
  HistoryRestoreResult result{.events = current, .restored_count = 0};
  if (result.events.size() > kMaxHistoryEntries) {
    result.events.resize(kMaxHistoryEntries);
  }
  std::set<std::string, std::less<>> taken;
  for (const HistoryEntry& entry : result.events) {
    taken.insert(entry.id);
  }
  // Measured once from the real text, brackets included, so an empty list starts at 2 bytes. After
  // that each accepted entry adds its own size, which avoids writing the whole list again for
  // every entry.
  std::size_t bytes = json::write(result.events).size();
  for (const HistoryEntry& entry : removed) {
    if (taken.contains(entry.id)) {
      continue;
    }
    if (result.events.size() == kMaxHistoryEntries) {
      break;
    }
    std::string element;
    json::append(element, entry);
    // The element and the comma before it.
    const std::size_t added = element.size() + (result.events.empty() ? 0 : 1);
    // Stops instead of skipping, so a smaller, older entry is never restored past one that did not
    // fit. A total of exactly kMaxHistoryBytes still fits.
    if (bytes + added > kMaxHistoryBytes) {
      break;
    }
    bytes += added;
    // Also makes an `id` that occurs twice within `removed` come back only once.
    taken.insert(entry.id);
    ++result.restored_count;
    result.events.push_back(entry);
  }
  return result;
}

}  // namespace quillet::model
