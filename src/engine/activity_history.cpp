#include "engine/activity_history.h"

#include <filesystem>
#include <optional>
#include <set>

#include "base/utf8.h"
#include "engine/engine_state.h"
#include "platform/state_file.h"

namespace quillet::engine {
namespace {

// The history with `entry` first. Each entry is bounded but the list is capped by
// count, so 300 long entries can pass the file's byte bound; the oldest entries
// then give way as they do past the count cap. Refusing the append instead would
// fail every later operation that must record its activity, and only clearing
// the history would end that.
Result<std::vector<model::HistoryEntry>> history_with_new_entry(const std::vector<model::HistoryEntry>& current,
                                                                model::HistoryEntry entry) {
  std::vector<model::HistoryEntry> entries;
  // "[" and "]", then each entry's compact form and one comma between entries.
  std::size_t bytes = 2;
  auto take = [&](const model::HistoryEntry& next) {
    std::string element;
    json::append(element, next);
    const std::size_t added = element.size() + (entries.empty() ? 0 : 1);
    if (entries.size() == model::kMaxHistoryEntries || bytes + added > model::kMaxHistoryBytes) return false;
    bytes += added;
    entries.push_back(next);
    return true;
  };
  entry.detail = model::cut_history_detail(entry.detail);
  if (!take(entry)) return fail(std::string(model::kHistoryFullText));
  for (const model::HistoryEntry& existing : current) {
    if (!take(existing)) break;
  }
  return entries;
}

// Gate, lock and the two refusals shared by the clear and the undo.
template <class Change>
auto change_history(Engine& engine, Change change) -> decltype(change(std::declval<EngineState&>())) {
  auto hold = engine.try_take_operation_gate();
  if (!hold) return fail(ErrorKind::busy, kOperationRunningText);
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  if ((*state)->live_status.operation) return fail(ErrorKind::busy, kOperationRunningText);
  if ((*state)->live_status.restart_requested) return fail(std::string(kActivityRestartText));
  return change(**state);
}

Result<void> check_selection(const std::vector<std::string>& expected_ids) {
  if (expected_ids.size() > kMaxActivitySelection) return fail(std::string(kSelectionTooLargeText));
  std::set<std::string_view> seen;
  for (const std::string& id : expected_ids) {
    if (id.empty() || id.size() > kMaxActivityIdBytes || !seen.insert(id).second) {
      return fail(std::string(kSelectionInvalidText));
    }
  }
  return {};
}

}  // namespace

Result<void> append_activity(Engine& engine, std::string_view kind, std::string_view title, std::string_view detail,
                             std::string_view outcome) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(state.error());
  auto id = engine.uuids().next_v4();
  if (!id) return std::unexpected(id.error());
  // Failure texts can carry outside bytes, such as a Linux file name in another
  // encoding; the history file holds only UTF-8, or the next open refuses it.
  model::HistoryEntry entry{.id = std::move(*id),
                            .time = engine.clock().now_unix_seconds(),
                            .kind = base::to_valid_utf8(kind),
                            .title = base::to_valid_utf8(title),
                            .detail = base::to_valid_utf8(detail),
                            .outcome = base::to_valid_utf8(outcome)};
  auto entries = history_with_new_entry((*state)->history, std::move(entry));
  if (!entries) return std::unexpected(entries.error());
  auto written = write_history_file(engine, *entries);
  if (!written) return std::unexpected(written.error());
  (*state)->history = std::move(*entries);
  return platform::durable_outcome(written);
}

Result<std::vector<model::HistoryEntry>> read_activity(Engine& engine) {
  auto state = lock_operation_state(engine);
  if (!state) return std::unexpected(std::move(state.error()));
  return (*state)->history;
}

Result<platform::StateFileWritten> write_history_file(Engine& engine, const std::vector<model::HistoryEntry>& entries) {
  auto bytes = json::write_checked(entries);
  if (!bytes) return std::unexpected(bytes.error());
  return platform::write_state_file(engine.app_data_dir(), model::kHistoryFile, *bytes, true, engine.uuids());
}

Result<model::HistoryClearResult> clear_activity(Engine& engine, const std::vector<std::string>& expected_ids) {
  if (auto checked = check_selection(expected_ids); !checked) return std::unexpected(checked.error());
  return change_history(engine, [&](EngineState& state) -> Result<model::HistoryClearResult> {
    const std::set<std::string_view> expected(expected_ids.begin(), expected_ids.end());
    std::vector<model::HistoryEntry> kept;
    std::vector<model::HistoryEntry> removed;
    for (const model::HistoryEntry& entry : state.history) {
      (expected.contains(entry.id) ? removed : kept).push_back(entry);
    }
    if (removed.empty()) return model::HistoryClearResult{.events = state.history};
    auto token = engine.uuids().next_v4();
    if (!token) return std::unexpected(token.error());
    auto written = write_history_file(engine, kept);
    if (!written) return fail(std::string(kActivityNotSavedText));
    const std::size_t cleared = removed.size();
    state.history = kept;
    state.history_undo = HistoryUndo{.token = *token, .entries = std::move(removed)};
    // The file already holds the cleared list; the entries are not preserved, so
    // only the flush's own failure is told.
    if (written->folder_not_flushed) return std::unexpected(*written->folder_not_flushed);
    return model::HistoryClearResult{.events = std::move(kept), .cleared_count = cleared, .undo_token = *token};
  });
}

Result<model::HistoryRestoreResult> undo_clear_activity(Engine& engine, std::string_view undo_token) {
  return change_history(engine, [&](EngineState& state) -> Result<model::HistoryRestoreResult> {
    if (!state.history_undo || state.history_undo->token != undo_token) return fail(std::string(kUndoUnavailableText));
    model::HistoryRestoreResult merged = model::merge_cleared_history(state.history, state.history_undo->entries);
    auto written = write_history_file(engine, merged.events);
    if (!written) return fail(std::string(kActivityNotSavedText));
    state.history = merged.events;
    state.history_undo.reset();
    if (written->folder_not_flushed) return std::unexpected(*written->folder_not_flushed);
    return merged;
  });
}

Result<std::string> export_activity_feed(Engine& engine, ActivityExporter& exporter, std::string_view language) {
  // The save dialog opens before the operation slot is taken, so that a dialog
  // left open blocks no other operation, and never while one runs or once a
  // restart was requested, which the operation would refuse anyway.
  std::vector<model::HistoryEntry> history;
  {
    if (!engine.try_take_operation_gate()) return fail(ErrorKind::busy, kOperationRunningText);
    auto state = lock_operation_state(engine);
    if (!state) return std::unexpected(state.error());
    if ((*state)->live_status.restart_requested) return fail(std::string(kRestartRequestedText));
    history = (*state)->history;
  }
  auto document = exporter.build_activity_export(history, kActivityFeedLimit, engine.clock().now_unix_seconds());
  Result<std::optional<std::filesystem::path>> destination =
      document ? exporter.choose_activity_export(*document, language)
               : Result<std::optional<std::filesystem::path>>(std::unexpected(document.error()));
  auto operation = RunningOperation::begin(engine, model::history_kind::kExport, "Exporting the current activity feed");
  if (!operation) return std::unexpected(operation.error());
  auto exported = [&]() -> Result<std::string> {
    if (!destination) return std::unexpected(destination.error());
    return exporter.save_activity_export(*document, *destination);
  }();
  return operation->finish(std::move(exported));
}

}  // namespace quillet::engine
