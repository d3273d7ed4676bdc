/*
 * Runs a held catalog review: the review is taken out of the state guarded by held_, checked for
 * age and against the devices present now, and its packages are run one after another. Results are
 * merged into the held state after each package, then stored in the library, written to a results
 * file and noted in the activity history. Readers get the held results when the inventory matches
 * and otherwise fall back to the library. Engine state is read before held_ is locked, and new
 * methods must keep that order.
 */
#include "catalog_packages/catalog_package_operations.h"

#include <utility>
#include <vector>

#include "base/ascii.h"
#include "catalog_packages/catalog_library.h"
#include "catalog_packages/catalog_package_execution.h"
#include "engine/activity_history.h"
#include "engine/live_status.h"
#include "engine/scan_runner.h"
#include "engine/settings_operations.h"
#include "json/record.h"
#include "model/scan/history.h"
#include "platform/state_file.h"

namespace quillet::catalog_packages {
Result<void> CatalogPackageOperations::hold_review(std::optional<PendingCatalogReview> review) {
  // Read first and apart: the engine's lock is never taken under this one.
  auto generation = engine::read_scan_results_generation(engine_);
  // A failure here or at the lock leaves the earlier pending review in place. If the generation
  // moves on before the review is stored, the older number is held and download_catalog_packages
  // later drops the review.
  if (!generation) return fail(generation.error());
  auto held = held_.lock();
  if (!held) return fail(engine::kStateUnavailableText);
  (*held)->pending = review && !review->packages.empty() ? std::move(review) : std::nullopt;
  (*held)->pending_generation = *generation;
  return {};
}

Result<model::CatalogPackageResults> CatalogPackageOperations::run_catalog_package_downloads(std::string_view review_id,
                                                                                             bool confirmed,
                                                                                             bool from_plan) {
  // Checked before anything starts, so an unconfirmed call neither begins an operation nor uses up
  // the pending review.
  if (!confirmed) return fail(kConfirmDownloadsText);
  return download_catalog_packages(review_id, from_plan);
}

Result<model::CatalogPackageResults> CatalogPackageOperations::download_catalog_packages(std::string_view review_id,
                                                                                         bool from_plan) {
  auto running = engine::RunningOperation::begin(engine_, model::history_kind::kDownload, kDownloadLabel);
  if (!running) return fail(running.error());
  // The operation becomes cancellable only once it has begun; the status and its revision change
  // together in one update.
  auto cancellable = engine::with_live_status(engine_, [](engine::LiveStatus& live) {
    live.status.operation->can_cancel = true;
    ++live.status.status_revision;
  });
  if (!cancellable) return running->finish(Result<model::CatalogPackageResults>(fail(cancellable.error())));

  // The work sits in a lambda so that each of its returns, good or bad, passes through
  // running->finish below.
  auto job = [&]() -> Result<model::CatalogPackageResults> {
    auto generation = engine::read_scan_results_generation(engine_);
    if (!generation) return fail(generation.error());
    std::optional<PendingCatalogReview> review;
    {
      // The enclosing block releases the lock before the packages run, because
      // record_catalog_package_results locks held_ again for each of them.
      auto held = held_.lock();
      if (!held) return fail(engine::kStateUnavailableText);
      // Clearing the scan results since the review took it with them.
      if ((*held)->pending_generation != *generation) (*held)->pending.reset();
      // A wrong id leaves the pending review where it is, so a call with the right id can still
      // run it.
      if (!(*held)->pending || (*held)->pending->review.id != review_id) return fail(kReviewUnavailableText);
      // Taken out before anything can fail: a review runs at most once.
      review = std::exchange((*held)->pending, std::nullopt);
    }
    const std::uint64_t now = engine_.clock().now_unix_seconds();
    // The second test catches a clock set back since the review was made. With a window of 600
    // seconds and an expiry of 1600, times from 1000 to 1599 pass; 1600 is too late, and 999 fails
    // because 999 + 600 is below 1600. An expired review is already taken out and cannot be tried
    // again.
    if (now >= review->review.expires_at || now + model::kCatalogReviewSeconds < review->review.expires_at) {
      return fail(kReviewExpiredText);
    }
    auto results = run_reviewed_packages(*review);
    // A plan gets the results of this run alone. Other callers get the merged results for the
    // current inventory, which may include earlier runs; if that inventory has gone or changed
    // meanwhile, they get an error although the run was recorded.
    if (!results || from_plan) return results;
    auto answer = get_catalog_package_results();
    if (!answer) return fail(answer.error());
    if (!*answer) return fail(kResultsUnavailableText);
    return std::move(**answer);
  };
  return running->finish(job());
}

Result<model::CatalogPackageResults> CatalogPackageOperations::run_reviewed_packages(
    const PendingCatalogReview& review) {
  // The device reading does not follow the engine's cancel flag; a cancel request made during it
  // takes effect before the first package.
  const std::atomic<bool> never_cancelled{false};
  auto inventory = host_.live_inventory(never_cancelled);
  if (!inventory) return fail(inventory.error());
  // The review chose its targets from the earlier inventory, so a difference stops the run before
  // any download.
  if (!same_inventory(review.inventory, *inventory)) return fail(kDevicesChangedText);
  auto settings = engine::snapshot_settings(engine_);
  if (!settings) return fail(settings.error());
  // All packages are checked against the current settings before the first download, so one
  // package excluded since the review stops the whole run with nothing fetched.
  for (const ReviewedCatalogPackage& package : review.packages) {
    if (auto allowed = check_catalog_exclusions(package.target_device_ids, package.item.update_id, package.item.version,
                                                *settings);
        !allowed) {
      return fail(allowed.error());
    }
  }

  // Must outlive `services`, which points to it. It grows only between packages, when no span over
  // it is in use.
  std::vector<std::filesystem::path> kept;
  const PackageRunServices services{.cache_folder = engine_.app_data_dir() / model::kCatalogPackagesFolder,
                                    .cancel = &engine_.cancel_flag(),
                                    .clock = host_.monotonic,
                                    .uuids = &engine_.uuids(),
                                    .network = host_.network,
                                    .kept = &kept};
  model::CatalogPackageResults results;
  for (const ReviewedCatalogPackage& package : review.packages) {
    // A package not yet started gets no result, whereas one that was running when the cancel came
    // is kept with whatever result it reached.
    if (engine_.cancel_requested()) {
      results.cancelled = true;
      break;
    }
    results.packages.push_back(run_catalog_package(package, *inventory, services));
    if (results.packages.back().file_name) kept.emplace_back(*results.packages.back().file_name);
    results.cancelled = engine_.cancel_requested();
    // Recorded after each package so that a later error does not lose the earlier ones. The list
    // is cumulative: after the second package the first is passed again, so both the merge and
    // record_attempt must accept repeats.
    if (auto recorded = record_catalog_package_results(*inventory, results); !recorded) return fail(recorded.error());
    if (results.cancelled) break;
  }
  // Needed for a cancel seen at the top of the loop, which sets `cancelled` after the last record
  // was made.
  if (auto recorded = record_catalog_package_results(*inventory, results); !recorded) return fail(recorded.error());
  // Cancelled runs are stored too, with the packages they finished. The library, the results file
  // and the activity entry follow in that order, and an error in one skips the rest without
  // undoing what came before.
  if (auto stored = store_catalog_package(engine_.app_data_dir(), *inventory, results.packages,
                                          {engine_.clock(), *host_.monotonic, engine_.uuids()});
      !stored) {
    return fail(stored.error());
  }
  auto uuid = engine_.uuids().next_v4();
  if (!uuid) return fail(uuid.error());
  // A fresh UUID per run keeps one run's file from replacing another's, as in
  // "catalog-download-<uuid>.json".
  const std::string file_name = std::string(kResultsFilePrefix) + *uuid + std::string(kResultsFileSuffix);
  if (auto written = write_catalog_download_results(engine_, file_name, results); !written) {
    return fail(written.error());
  }
  // The outcome is partial whatever the packages came to, since a run only downloads and verifies.
  if (auto appended = engine::append_activity(engine_, model::history_kind::kDownload, kDownloadsActivityTitle,
                                              kDownloadsActivityDetail, model::history_outcome::kPartial);
      !appended) {
    return fail(appended.error());
  }
  return results;
}

Result<void> CatalogPackageOperations::record_catalog_package_results(const model::Inventory& inventory,
                                                                      const model::CatalogPackageResults& results) {
  auto held = held_.lock();
  if (!held) return fail(engine::kStateUnavailableText);
  if (host_.record_attempt) {
    // Called with held_ locked, so the callback must not call back into methods here that lock it.
    // Its error returns before the merge and leaves the held results as they were.
    if (auto fed_back = host_.record_attempt(inventory, results); !fed_back) return fed_back;
  }
  model::CatalogPackageResults merged;
  // Results held for another inventory are not merged: `merged` then starts empty and replaces
  // them.
  if ((*held)->results && same_inventory((*held)->results->inventory, inventory)) {
    merged = (*held)->results->results;
  }
  model::merge_package_results(merged, results);
  (*held)->results = HeldResults{.inventory = inventory, .results = std::move(merged)};
  return {};
}

// Answers from the held results if they belong to the scanned devices, otherwise from the saved
// library. No inventory, or no results for it, is an empty answer and not an error.
Result<std::optional<model::CatalogPackageResults>> CatalogPackageOperations::get_catalog_package_results() {
  model::Inventory scanned;
  {
    auto live = engine::read_live_inventory(engine_);
    if (!live) return fail(live.error());
    if (!*live) return std::nullopt;
    scanned = std::move(**live);
  }
  {
    auto held = held_.lock();
    if (!held) return fail(engine::kStateUnavailableText);
    if ((*held)->results && same_inventory((*held)->results->inventory, scanned)) return (*held)->results->results;
  }
  // Runs without the lock, so the scan and the held results may both change meanwhile; the checks
  // below look at each again.
  auto saved = check_saved_catalog_cab(engine_.app_data_dir(), scanned, *host_.monotonic);
  if (!saved) return fail(saved.error());
  auto current = engine::read_live_inventory(engine_);
  if (!current) return fail(current.error());
  // Saved results checked for devices that are no longer the current ones are dropped, and nothing
  // is held.
  if (!*current || !same_inventory(**current, scanned)) {
    return std::nullopt;
  }
  auto held = held_.lock();
  if (!held) return fail(engine::kStateUnavailableText);
  // Results recorded during the library check win over the saved ones, which would otherwise
  // overwrite a newer run.
  if ((*held)->results && same_inventory((*held)->results->inventory, scanned)) return (*held)->results->results;
  if (!*saved) return std::nullopt;
  (*held)->results = HeldResults{.inventory = scanned, .results = **saved};
  return saved;
}

Result<void> write_catalog_download_results(engine::Engine& engine, std::string_view file_name,
                                            const model::CatalogPackageResults& results) {
  // Serialised before the file is touched, so results that cannot be written as JSON leave no file
  // behind.
  auto bytes = json::write_checked(results);
  if (!bytes) return fail(bytes.error());
  return platform::durable_outcome(
      platform::write_state_file(engine.app_data_dir(), file_name, *bytes, true, engine.uuids()));
}

// Both callbacks hold a reference to `operations`, which must outlive the returned struct.
engine::LastScanCatalogOperations last_scan_catalog_operations(CatalogPackageOperations& operations) {
  return engine::LastScanCatalogOperations{
      .review = [&operations](const model::CatalogIdentity& identity, std::string_view update_id,
                              std::string_view version,
                              const std::vector<std::string>& targets) -> Result<engine::SourcePlan> {
        auto planned = operations.review_last_scan_catalog_packages({.hardware_id = identity.hardware_id,
                                                                     .update_id = std::string(update_id),
                                                                     .sha256 = identity.sha256,
                                                                     .version = std::string(version),
                                                                     .target_device_ids = targets});
        if (!planned) return fail(planned.error());
        return engine::SourcePlan{.plan = std::move(planned->plan), .device_ids = std::move(planned->device_ids)};
      },
      .download =
          [&operations](std::string_view review_id) {
            // Passes `confirmed` as true, so whoever calls this must already have the user's
            // confirmation; from_plan limits the answer to this run's results.
            return operations.run_catalog_package_downloads(review_id, true, true);
          }};
}

}  // namespace quillet::catalog_packages
