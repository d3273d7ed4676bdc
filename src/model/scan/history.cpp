#include "model/scan/history.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"

namespace quillet::model {

const json::RecordTable<HistoryEntry> HistoryEntry::json_table{
    "HistoryEntry", json::Strict,
    json::field("id", &HistoryEntry::id),
    json::field("time", &HistoryEntry::time),
    json::field("kind", &HistoryEntry::kind),
    json::field("title", &HistoryEntry::title),
    json::field("detail", &HistoryEntry::detail),
    json::field("outcome", &HistoryEntry::outcome)};

const json::RecordTable<HistoryClearResult> HistoryClearResult::json_table{
    "HistoryClearResult", json::Strict,
    json::field("events", &HistoryClearResult::events),
    json::field("clearedCount", &HistoryClearResult::cleared_count),
    json::field("undoToken", &HistoryClearResult::undo_token)};

const json::RecordTable<HistoryRestoreResult> HistoryRestoreResult::json_table{
    "HistoryRestoreResult", json::Strict,
    json::field("events", &HistoryRestoreResult::events),
    json::field("restoredCount", &HistoryRestoreResult::restored_count)};

Result<std::vector<HistoryEntry>> read_history(std::string_view document) {
  return json::read<std::vector<HistoryEntry>>(document);
}

std::string write_history(const std::vector<HistoryEntry>& entries) { return json::write(entries); }
std::string write_history_clear_result(const HistoryClearResult& result) { return json::write(result); }
std::string write_history_restore_result(const HistoryRestoreResult& result) { return json::write(result); }

Result<std::vector<HistoryEntry>> read_history_file(std::string_view document) {
  auto entries = read_history(document);
  if (entries && entries->size() > kMaxHistoryEntries) {
    entries->resize(kMaxHistoryEntries);
  }
  return entries;
}

std::string cut_history_detail(std::string_view detail) {
  return std::string(base::cut_at_scalar_values(detail, kMaxHistoryDetailCharacters));
}

Result<PreparedHistory> history_with_entry(const std::vector<HistoryEntry>& current, HistoryEntry entry) {
  entry.detail = cut_history_detail(entry.detail);
  PreparedHistory prepared;
  prepared.entries.reserve(std::min(current.size() + 1, kMaxHistoryEntries));
  prepared.entries.push_back(std::move(entry));
  for (const HistoryEntry& existing : current) {
    if (prepared.entries.size() == kMaxHistoryEntries) {
      break;
    }
    prepared.entries.push_back(existing);
  }
  prepared.bytes = write_history(prepared.entries);
  if (prepared.bytes.size() > kMaxHistoryBytes) {
    return fail(std::string(kHistoryFullText));
  }
  return prepared;
}

HistoryRestoreResult merge_cleared_history(const std::vector<HistoryEntry>& current,
                                           const std::vector<HistoryEntry>& removed) {
  HistoryRestoreResult result;
  std::set<std::string, std::less<>> taken;
  std::set<std::string, std::less<>> current_ids;
  for (const HistoryEntry& entry : current) {
    current_ids.insert(entry.id);
  }
  // "[" and "]", then each entry's compact form and one comma between entries.
  std::size_t bytes = 2;
  auto take = [&](const HistoryEntry& entry) {
    if (taken.contains(entry.id)) {
      return true;
    }
    if (result.events.size() == kMaxHistoryEntries) {
      return false;
    }
    std::string element;
    json::append(element, entry);
    const std::size_t added = element.size() + (result.events.empty() ? 0 : 1);
    if (bytes + added > kMaxHistoryBytes) {
      return false;
    }
    bytes += added;
    taken.insert(entry.id);
    if (!current_ids.contains(entry.id)) {
      ++result.restored_count;
    }
    result.events.push_back(entry);
    return true;
  };
  for (const HistoryEntry& entry : current) {
    if (!take(entry)) {
      return result;
    }
  }
  for (const HistoryEntry& entry : removed) {
    if (!take(entry)) {
      return result;
    }
  }
  return result;
}

}  // namespace quillet::model
