#pragma once

// Activity history records: the entries of `history.json`,
// newest first, the answers of `clear_history` and `undo_clear_history`, and the
// limits with which the engine records and restores entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model {

// "struct HistoryEntry with 6 elements" in a short array form's error. Strict;
// all six keys required. `kind` and `outcome` are any text (constants below).
struct HistoryEntry {
  // A version-4 UUID in canonical lower-case form.
  std::string id{};
  std::uint64_t time = 0;
  std::string kind{};
  std::string title{};
  // At most 2,000 characters as recorded.
  std::string detail{};
  std::string outcome{};

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
  static const json::RecordTable<HistoryEntry> json_table;
};

// Answer of `clear_history`; written only.
struct HistoryClearResult {
  std::vector<HistoryEntry> events{};
  std::uint64_t cleared_count = 0;
  // Null when nothing was removed.
  std::optional<std::string> undo_token{};

  friend bool operator==(const HistoryClearResult&, const HistoryClearResult&) = default;
  static const json::RecordTable<HistoryClearResult> json_table;
};

// Answer of `undo_clear_history`; written only.
struct HistoryRestoreResult {
  std::vector<HistoryEntry> events{};
  std::uint64_t restored_count = 0;

  friend bool operator==(const HistoryRestoreResult&, const HistoryRestoreResult&) = default;
  static const json::RecordTable<HistoryRestoreResult> json_table;
};

// The words the engine writes; the record keeps any text.
namespace history_kind {
inline constexpr std::string_view kSearch = "search";
inline constexpr std::string_view kSearchResume = "search-resume";
inline constexpr std::string_view kScan = "scan";
inline constexpr std::string_view kDownload = "download";
inline constexpr std::string_view kVerifyDownload = "verify-download";
inline constexpr std::string_view kWindowsDownload = "windows-download";
inline constexpr std::string_view kInstall = "install";
inline constexpr std::string_view kReview = "review";
inline constexpr std::string_view kInspect = "inspect";
inline constexpr std::string_view kCleanup = "cleanup";
inline constexpr std::string_view kPrepare = "prepare";
inline constexpr std::string_view kQueue = "queue";
inline constexpr std::string_view kQueueReconcile = "queue-reconcile";
inline constexpr std::string_view kExport = "export";
inline constexpr std::string_view kCatalog = "catalog";
inline constexpr std::string_view kCatalogRefresh = "catalog-refresh";
inline constexpr std::string_view kHardwareCatalog = "hardware-catalog";
inline constexpr std::string_view kCatalogResolution = "catalog-resolution";
inline constexpr std::string_view kRestorePoint = "restore-point";
inline constexpr std::string_view kRestorePointReview = "restore-point-review";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kRestartReview = "restart-review";
inline constexpr std::string_view kRestartStatus = "restart-status";
inline constexpr std::string_view kRecovery = "recovery";
inline constexpr std::string_view kRecoveryReview = "recovery-review";
inline constexpr std::string_view kRecoveryInspection = "recovery-inspection";
inline constexpr std::string_view kRestore = "restore";
inline constexpr std::string_view kOfflineReview = "offline-review";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kDiscardDownload = "discard-download";
inline constexpr std::string_view kDiscardDownloads = "discard-downloads";
inline constexpr std::string_view kPendingDownloads = "pending-downloads";
}  // namespace history_kind

namespace history_outcome {
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kPartial = "partial";
inline constexpr std::string_view kUncertain = "uncertain";
inline constexpr std::string_view kPendingRestart = "pendingRestart";
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kBlocked = "blocked";
inline constexpr std::string_view kRestored = "restored";
inline constexpr std::string_view kVerificationRequired = "verificationRequired";
inline constexpr std::string_view kCancelled = "cancelled";
}  // namespace history_outcome

inline constexpr std::string_view kHistoryFile = "history.json";
inline constexpr std::size_t kMaxHistoryEntries = 300;
// Also the bound of the engine's bounded read of `history.json`.
inline constexpr std::size_t kMaxHistoryBytes = 2'097'152;
// Characters (Unicode scalar values), not bytes.
inline constexpr std::size_t kMaxHistoryDetailCharacters = 2'000;
inline constexpr std::string_view kHistoryFullText =
    "The activity history size limit has been reached. Its previous entries were preserved; saving this "
    "activity entry could not be confirmed.";

// Reads `history.json` and keeps its first 300 entries.
Result<std::vector<HistoryEntry>> read_history_file(std::string_view document);

// The first 2,000 characters of a detail, never cut inside a character.
std::string cut_history_detail(std::string_view detail);

// The history after undoing a clear: every current entry in order, then the
// removed ones in their stored order, skipping any whose `id` is already there,
// ending at 300 entries or before the first entry that would take the compact
// array past 2,097,152 bytes. `restored_count` is the number of removed entries
// taken back.
HistoryRestoreResult merge_cleared_history(const std::vector<HistoryEntry>& current,
                                           const std::vector<HistoryEntry>& removed);

}  // namespace quillet::model
