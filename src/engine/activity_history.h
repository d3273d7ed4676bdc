#pragma once

// The activity history: the append that operations call, the history writer, the
// clear and its undo, and the activity feed export.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/activity_exporter.h"
#include "engine/engine.h"
#include "model/scan/history.h"
#include "platform/state_file.h"

namespace quillet::engine {

inline constexpr std::size_t kMaxActivitySelection = 300;
inline constexpr std::size_t kMaxActivityIdBytes = 256;
inline constexpr std::size_t kActivityFeedLimit = 300;

inline constexpr std::string_view kSelectionTooLargeText =
    "The activity selection exceeds the supported limit. Refresh and try again.";
inline constexpr std::string_view kSelectionInvalidText = "The activity selection is invalid. Refresh and try again.";
inline constexpr std::string_view kActivityRestartText =
    "A Windows restart has already been requested. Reopen the app before changing activity.";
inline constexpr std::string_view kUndoUnavailableText =
    "This activity undo is no longer available. Refresh to see the current entries.";
inline constexpr std::string_view kActivityNotSavedText =
    "The activity changes could not be saved. Your previous entries were preserved.";

// Records one entry, newest first. Takes the state lock itself, so callers call it
// after releasing theirs. The status revision does not change.
Result<void> append_activity(Engine& engine, std::string_view kind, std::string_view title, std::string_view detail,
                             std::string_view outcome);

// A copy of the entries, newest first, taken under the state lock.
Result<std::vector<model::HistoryEntry>> read_activity(Engine& engine);

// Writes `history.json`; called with the state lock held.
Result<platform::StateFileWritten> write_history_file(Engine& engine, const std::vector<model::HistoryEntry>& entries);

Result<model::HistoryClearResult> clear_activity(Engine& engine, const std::vector<std::string>& expected_ids);
Result<model::HistoryRestoreResult> undo_clear_activity(Engine& engine, std::string_view undo_token);

// The written answer of the save picker: saved with its details, or cancelled.
Result<std::string> export_activity_feed(Engine& engine, ActivityExporter& exporter, std::string_view language);

}  // namespace quillet::engine
