#pragma once

// The download of one offer of a restored last scan, in two steps: its review
// through the offer's own source (the same review a live offer gets, bound to
// the saved driver and devices) and, once the user confirmed it, that source's
// download. The front-end recognises the code words, not sentences.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/last_scan_store.h"
#include "model/catalog/catalog_package_review.h"
#include "model/operations/plan_results.h"
#include "model/scan/saved_scan.h"
#include "sources/source_downloads.h"

namespace quillet::engine {

inline constexpr std::string_view kLastScanConfirm = "LAST_SCAN_CONFIRM";
inline constexpr std::string_view kLastScanLicense = "LAST_SCAN_LICENSE";
inline constexpr std::string_view kCatalogDownloadStoppedText = "The catalog download was stopped.";

inline constexpr std::string_view kMicrosoftCatalogSource = "microsoft-catalog";

// A source's plan with the devices it is bound to.
struct SourcePlan {
  model::UpdatePlan plan{};
  std::vector<std::string> device_ids{};
};

// What the Microsoft catalog's package operations, which live above the engine,
// do for a saved offer.
struct LastScanCatalogOperations {
  // review_last_scan_catalog_packages with the identity's hardware ID and
  // package SHA-256, the offer's update ID, version and target devices.
  std::function<Result<SourcePlan>(const model::CatalogIdentity& identity, std::string_view update_id,
                                   std::string_view version, const std::vector<std::string>& targets)>
      review{};
  // run_catalog_package_downloads, confirmed, answering this run's results.
  std::function<Result<model::CatalogPackageResults>(std::string_view review_id)> download{};
};

// What a saved Windows Update offer is rechecked and downloaded through.
struct LastScanWindowsOperations {
  // recheck_saved_windows_scan with the offer rebuilt from the saved entry.
  std::function<Result<model::UpdatePlan>(const model::Update& offer)> recheck{};
  // download_windows_updates with the rechecked plan and the licence answer.
  std::function<Result<model::OperationResult>(std::string_view review_id, bool accept_eula)> download{};
};

// Every source a saved offer can come from. Windows Update and the Microsoft
// catalog review a saved offer from the identities the scan saved with it;
// every other source reviews its own current offer of the same identifier.
// A source that this build does not reach answers that the offer changed.
struct LastScanSources {
  LastScanCatalogOperations catalog{};
  LastScanWindowsOperations windows{};
  // The sources that review their own current offer; none reaches only the two above.
  const sources::SourceDownloads* own = nullptr;
};

// The saved Windows Update entry as the offer its recheck takes.
model::Update windows_update_offer(const model::Entry& entry);

// Equal as sorted lists, both non-empty; a repeated identifier counts each time.
bool same_string_set(std::vector<std::string> first, std::vector<std::string> second);

// The one update of an only reviewable plan is the saved offer, for the same devices and version.
bool same_catalog_offer(const model::Entry& entry, const SourcePlan& plan);

// Whether an update of the plan shows licence terms.
bool any_entry_with_text(const model::UpdatePlan& plan);

// prepare_last_scan_download.
Result<model::UpdatePlan> prepare_source_reviews(Engine& engine, const LastScanStore& store,
                                                 const LastScanSources& sources, std::string_view key);

// execute_last_scan_download.
Result<model::OperationResult> run_plan_downloads(Engine& engine, const LastScanSources& sources,
                                                  std::string_view plan_id, bool confirmed, bool accept_eula);

}  // namespace quillet::engine
