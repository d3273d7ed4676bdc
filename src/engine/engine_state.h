#pragma once

// Everything behind the engine's state lock. Only the operations that read or
// change that state include this header; the rest of the program sees the
// engine through engine/engine.h.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "engine/engine.h"
#include "json/written_json.h"
#include "model/catalog/catalog_feed_status.h"
#include "model/catalog/catalog_metadata_cache.h"
#include "model/operations/diagnostics_answers.h"
#include "model/operations/job_queue.h"
#include "model/operations/plan_results.h"
#include "model/operations/recovery_views.h"
#include "model/operations/restoration_records.h"
#include "model/operations/restore_point_records.h"
#include "model/scan/history.h"
#include "model/scan/settings.h"
#include "model/scan/status_snapshot.h"
#include "model/scan/update_search.h"

namespace quillet::engine {

// The entries removed by the last history clear and the token that gives them back.
struct HistoryUndo {
  std::string token{};
  std::vector<model::HistoryEntry> entries{};
};

// The Windows Update plan that a recheck of the saved last scan reviewed, with
// the saved offer as the recheck rewrote it; only that plan's download step reads it.
struct WindowsUpdateResult {
  model::UpdatePlan plan{};
  model::Update offer{};
};

// The download review of one offer of a restored last scan, kept until its
// download consumes it or a newer review replaces it.
struct LastScanReview {
  // The plan that the offer's own source answered, which its download takes.
  std::string inner_review_id{};
  // The plan answered to the front-end.
  std::string review_id{};
  std::string source{};
  std::uint64_t expires_at = 0;
  bool license_required = false;
};

// A source's pending download reviews, by the plan each answered, until that
// source's download consumes it.
using DownloadReviews = std::map<std::string, model::UpdatePlan>;

// What one scan source keeps of its reviews until its download or installation
// consumes them; every review goes when the scan results are cleared.
struct SourceReviews {
  DownloadReviews downloads{};
  // The source's pending installation review, in the written form it answered.
  std::optional<json::WrittenJson> installation{};
};

// Everything behind the state lock.
struct EngineState {
  // The status snapshots are made from this; `status_revision` counts its changes.
  model::EngineStatus live_status{};
  model::Settings settings{};
  // Newest first, at most 300.
  std::vector<model::HistoryEntry> history{};
  std::optional<HistoryUndo> history_undo{};
  // The saved jobs, or why they cannot be used.
  Result<model::Queue> queue{};
  // Reviewed plans by identifier; every plan made under old settings is dropped
  // when the settings are saved.
  std::map<std::string, model::UpdatePlan> plans{};
  // The catalog search run's metadata, handed from a hardware catalog search to
  // the resolution batches after it. A cancel or a new scan drops it, so the
  // next batch reads "catalog-metadata.json" afresh.
  std::optional<model::CatalogMetadataDocument> catalog_search_run{};
  std::optional<WindowsUpdateResult> windows_update_result{};
  std::optional<model::RestartPlan> restart_review{};
  // The one restore-point review a confirmation may use; a new review replaces
  // it, a confirmation that passes its checks empties it, and a scan leaves it.
  std::optional<model::RestorePointPlan> restore_point_review{};
  // By source identifier.
  std::map<std::string, SourceReviews, std::less<>> reviews_by_source{};
  // By plan identifier; a new review replaces every earlier one.
  std::map<std::string, model::ReviewedRestoration> restoration_reviews{};
  // The last observation of each restoration reconciled in this run, by the
  // restoration's identity; it vouches for its restoration only while fresh.
  std::map<std::string, model::RecoveryResult, std::less<>> restoration_reconciliations{};
  bool first_finding_sent = false;
  // How many times the scan results were cleared. The catalog services keep the
  // pending catalog package review and the hardware catalog search state
  // themselves; each notes this count when it is made, and is taken as absent
  // once the results have been cleared since.
  std::uint64_t scan_results_generation = 0;
  // Set by a refresh of the signed catalog only; never saved.
  std::optional<model::FeedCheck> last_feed_check{};
  std::optional<LastScanReview> source_reviews{};
};

// The engine's private state as the functions below reach it.
struct EngineStateAccess {
  static base::Guarded<EngineState>& state(Engine& engine) { return *engine.state_; }
};

// Waits for the state lock; a lock that a failed holder left broken answers
// kStateUnavailableText for the rest of the process.
Result<base::Guarded<EngineState>::Guard> lock_operation_state(Engine& engine);

}  // namespace quillet::engine
