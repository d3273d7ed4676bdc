#pragma once

// The engine's catalog package operations: the one pending review, executed
// at most once after the user confirmed it, package by package, with every
// result recorded as it is made (the results held for the inventory, the
// resolution's attempt outcome, the catalog library and one results file),
// and the results of the current inventory answered to the front-end.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/result.h"
#include "catalog_packages/catalog_package_rules.h"
#include "catalog_web/hardware_catalog_search.h"
#include "downloads/network_policy.h"
#include "engine/engine.h"
#include "engine/last_scan_downloads.h"
#include "model/catalog/catalog_package_review.h"
#include "model/catalog/hardware_catalog_state.h"
#include "model/operations/plan_results.h"
#include "model/scan/catalog_selection.h"
#include "model/scan/inventory.h"

namespace quillet::catalog_packages {

inline constexpr std::string_view kConfirmDownloadsText = "Confirm the reviewed catalog downloads first";
inline constexpr std::string_view kReviewUnavailableText = "This catalog download review is unavailable";
inline constexpr std::string_view kReviewExpiredText = "This catalog download review expired";
inline constexpr std::string_view kDevicesChangedText = "Devices changed after review; review the downloads again";
inline constexpr std::string_view kResultsUnavailableText = "Catalog results are unavailable after download";
inline constexpr std::string_view kDownloadLabel = "Downloading and checking catalog driver metadata";
inline constexpr std::string_view kDownloadsActivityTitle = "Catalog package downloads";
inline constexpr std::string_view kDownloadsActivityDetail =
    "Selected archives were downloaded for metadata verification. No drivers were installed.";
inline constexpr std::string_view kResultsFilePrefix = "catalog-download-";
inline constexpr std::string_view kResultsFileSuffix = ".json";

// A catalog offer of a restored last scan: its update, the hardware ID and
// package digest of its catalog identity, its version and its target devices.
struct SavedCatalogOffer {
  std::string hardware_id{};
  std::string update_id{};
  std::string sha256{};
  std::string version{};
  std::vector<std::string> target_device_ids{};
};

// The plan of a saved offer, bound to the devices it targets.
struct LastScanCatalogPlan {
  model::UpdatePlan plan{};
  std::vector<std::string> device_ids{};
};

// What the package operations need beyond the engine.
struct CatalogPackageHost {
  // The devices present now, collected afresh.
  std::function<Result<model::Inventory>(const std::atomic<bool>& cancelled)> live_inventory{};
  // Feeds a package attempt back to the candidate resolution; empty when none is held.
  std::function<Result<void>(const model::Inventory&, const model::CatalogPackageResults&)> record_attempt{};
  const downloads::NetworkPolicy* network = nullptr;
  base::MonotonicClock* monotonic = nullptr;
  // The current hardware catalog search state; nothing before a search.
  std::function<Result<std::optional<model::HardwareCatalogState>>()> search_state{};
  // Detail pages and download dialogs.
  catalog_web::CatalogPages* pages = nullptr;
};

class CatalogPackageOperations {
 public:
  CatalogPackageOperations(engine::Engine& engine, CatalogPackageHost host) : engine_(engine), host_(std::move(host)) {}
  CatalogPackageOperations(const CatalogPackageOperations&) = delete;
  CatalogPackageOperations& operator=(const CatalogPackageOperations&) = delete;

  // prepare_catalog_packages: reviews up to sixteen rows of the current search.
  Result<model::CatalogPackageReview> review_catalog_packages(const std::vector<model::Selection>& selections);

  // The saved offer searched and reviewed afresh; the pending review it leaves
  // is what the plan's execution runs.
  Result<LastScanCatalogPlan> review_last_scan_catalog_packages(const SavedCatalogOffer& saved);

  // Replaces the pending review, as made from the current scan results; a
  // review without a package leaves none.
  Result<void> hold_review(std::optional<PendingCatalogReview> review);

  // execute_catalog_packages, and the last-scan plan execution with from_plan set.
  Result<model::CatalogPackageResults> run_catalog_package_downloads(std::string_view review_id, bool confirmed,
                                                                     bool from_plan);

  // catalog_package_results: the results of the current inventory, held or read from the library.
  Result<std::optional<model::CatalogPackageResults>> get_catalog_package_results();

  // Merges one run's results into those held for its inventory.
  Result<void> record_catalog_package_results(const model::Inventory& inventory,
                                              const model::CatalogPackageResults& results);

 private:
  struct HeldResults {
    model::Inventory inventory{};
    model::CatalogPackageResults results{};
  };
  struct Held {
    std::optional<PendingCatalogReview> pending{};
    // The engine's scan results generation when `pending` was made: clearing the
    // scan results forgets the review with the results it was made from.
    std::uint64_t pending_generation = 0;
    std::optional<HeldResults> results{};
  };

  Result<model::CatalogPackageReview> review_selected_rows(const std::vector<model::Selection>& selections);
  Result<model::CatalogPackageReview> review_saved_offer(const SavedCatalogOffer& saved);
  // Settings, deadline, the selections walked through their package checks, then published.
  Result<model::CatalogPackageReview> review_rows(const model::Inventory& inventory,
                                                  const std::vector<model::CatalogQuery>& queries,
                                                  const std::vector<model::Selection>& selections);
  Result<model::CatalogPackageReview> publish_catalog_package_review(const model::Inventory& inventory,
                                                                     std::vector<ReviewedCatalogPackage> packages,
                                                                     std::vector<model::SkippedPackage> skipped);
  Result<model::CatalogPackageResults> download_catalog_packages(std::string_view review_id, bool from_plan);
  Result<model::CatalogPackageResults> run_reviewed_packages(const PendingCatalogReview& review);

  engine::Engine& engine_;
  CatalogPackageHost host_;
  base::Guarded<Held> held_{};
};

// What the engine's download of a restored last scan's catalog offer runs: the
// review of the saved offer and, confirmed, the run of the review it left,
// answering that run's results.
engine::LastScanCatalogOperations last_scan_catalog_operations(CatalogPackageOperations& operations);

// Writes one run's results beside the other state files under `file_name`.
Result<void> write_catalog_download_results(engine::Engine& engine, std::string_view file_name,
                                            const model::CatalogPackageResults& results);

}  // namespace quillet::catalog_packages
